// RecordedEventIds: the ids of every event in a history log, oldest first.
#ifndef TESTING_HISTORY_EVENTS_H_
#define TESTING_HISTORY_EVENTS_H_

#include <vector>

#include "host/history_log.h"

inline std::vector<int64_t> RecordedEventIds(CHistoryLog* log) {
  std::vector<int64_t> ids;
  uint64_t search = log->OpenSearch();
  HistoryEvent event;
  while (search != 0 && log->ReadNextEvent(search, &event)) ids.push_back(event.EventId);
  log->CloseSearch(search);
  return ids;
}

#endif  // TESTING_HISTORY_EVENTS_H_

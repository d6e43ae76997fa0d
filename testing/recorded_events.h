// RecordedEvents: the rows of a history log in the order they were recorded, for tests.
#ifndef TESTING_RECORDED_EVENTS_H_
#define TESTING_RECORDED_EVENTS_H_

#include <vector>

#include "host/history_log.h"

inline std::vector<HistoryEvent> RecordedEvents(CHistoryLog& log) {
  std::vector<HistoryEvent> events;
  uint64_t search = log.OpenSearch();
  HistoryEvent event;
  while (log.ReadNextEvent(search, &event)) events.push_back(event);
  log.CloseSearch(search);
  return events;
}

// Only their ids.
inline std::vector<int64_t> RecordedEventIds(CHistoryLog& log) {
  std::vector<int64_t> ids;
  for (const HistoryEvent& event : RecordedEvents(log)) ids.push_back(event.EventId);
  return ids;
}

#endif  // TESTING_RECORDED_EVENTS_H_

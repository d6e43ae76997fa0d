// Dates as the settings database stores them: FILETIME counts of 100 ns since
// 1601 UTC, turned into whole-second dates and back.
#ifndef HOST_STORED_DATE_H_
#define HOST_STORED_DATE_H_

#include "platform/time.h"

// The date of a stored value, without any time-zone change. Milliseconds are
// dropped; a value no date can hold gives an invalid date.
platform::OleDate DateFromStoredTime(int64_t stored);
// The stored value of a date; 0 (1601-01-01) for a date that is not valid or
// lies outside what a stored value can hold.
int64_t StoredTimeFromDate(const platform::OleDate& date);

// The same for a local-time date kept as a UTC value.
platform::OleDate LocalDateFromStoredUtc(int64_t stored);
int64_t StoredUtcFromLocalDate(const platform::OleDate& date);

#endif  // HOST_STORED_DATE_H_

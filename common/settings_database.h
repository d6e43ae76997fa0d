// CSettingsDatabase: the wrapper through which the settings database is reached.
#ifndef COMMON_SETTINGS_DATABASE_H_
#define COMMON_SETTINGS_DATABASE_H_

#include "common/sqlite_database.h"

// Same mechanics as every database wrapper; its callers do not look at what
// Execute returns.
class CSettingsDatabase : public CSqliteDatabase {};

#endif  // COMMON_SETTINGS_DATABASE_H_

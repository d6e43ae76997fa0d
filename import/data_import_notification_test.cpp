/*
 * Checks a notification in its two states, fresh from CreateObject and after Set, reading it back
 * through the interface getters. The outputs start with values other than the expected ones where
 * a getter that wrote nothing could otherwise pass unnoticed.
 */
#include "import/data_import_notification.h"

#include <gtest/gtest.h>

namespace {

TEST(DataImportNotificationTest, NewObjectIsInvalidWithAFreshId) {
  platform::ComPtr<CDataImportNotification> first;
  platform::ComPtr<CDataImportNotification> second;
  ASSERT_EQ(platform::CreateObject(&first), S_OK);
  ASSERT_EQ(platform::CreateObject(&second), S_OK);
  // Each output starts unlike its default, so the checks below prove that the getters overwrite
  // it.
  VARIANT_BOOL valid = VARIANT_TRUE;
  DataImportNotificationType type = DIT_Imported_File;
  std::string text = "x";
  int64_t integer = 9;
  first->get_IsValid(&valid);
  first->get_Type(&type);
  first->get_StringItem(&text);
  first->get_IntegerItem(&integer);
  EXPECT_EQ(valid, VARIANT_FALSE);
  EXPECT_EQ(type, DIT_None);
  EXPECT_EQ(text, "");
  EXPECT_EQ(integer, 0);
  std::string first_id;
  std::string second_id;
  first->get_Id(&first_id);
  second->get_Id(&second_id);
  // A GUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters without braces.
  EXPECT_EQ(first_id.size(), 36u);
  EXPECT_NE(first_id, second_id);
}

TEST(DataImportNotificationTest, ReportsWhatTheImportSet) {
  platform::ComPtr<CDataImportNotification> notification;
  ASSERT_EQ(platform::CreateObject(&notification), S_OK);
  notification->Set(DIT_Imported_File, "QX/a.txt", 300000);
  VARIANT_BOOL valid = VARIANT_FALSE;
  DataImportNotificationType type = DIT_None;
  std::string text;
  int64_t integer = 0;
  notification->get_IsValid(&valid);
  notification->get_Type(&type);
  notification->get_StringItem(&text);
  notification->get_IntegerItem(&integer);
  EXPECT_EQ(valid, VARIANT_TRUE);
  EXPECT_EQ(type, DIT_Imported_File);
  EXPECT_EQ(text, "QX/a.txt");
  EXPECT_EQ(integer, 300000);
}

}  // namespace

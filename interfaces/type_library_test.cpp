// Tests of late binding by DISPID and of the generated tables against the XML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "interfaces/zav_serve_lib.h"
#include "interfaces/zav_serve_lib_mocks.h"

namespace {

using platform::ComPtr;
using platform::CreateObject;
using platform::DispatchValue;
using platform::InvokeKind;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::StrictMock;

// Fixture that puts a strict mock behind the dispatch table. Any object call without a matching
// expectation fails the test, so the error-code checks below also prove that the rejected calls
// never reached the object.
class LateBindingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateObject(&master_), S_OK); }

  // The one vector carries arguments in and results out. It needs a slot for each parameter, out
  // parameters included, so a property get takes one value and finds its result there afterwards.
  HRESULT Invoke(DISPID dispid, InvokeKind kind, std::vector<DispatchValue>* args) {
    return platform::Invoke<IZAVMaster>(kIZAVMasterDispatch, master_.get(), dispid, kind, *args);
  }

  ComPtr<StrictMock<MockIZAVMaster>> master_;
};

TEST_F(LateBindingTest, Dispid24IsTheDefaultStorageFolderAnd36TheHostId) {
  EXPECT_CALL(*master_, get_DefaultStorageFolder(_))
      .WillOnce(DoAll(SetArgPointee<0>("/srv/storage/"), Return(S_OK)));
  EXPECT_CALL(*master_, put_DefaultStorageFolder("/srv/other/")).WillOnce(Return(S_OK));
  EXPECT_CALL(*master_, get_HostId(_))
      .WillOnce(DoAll(SetArgPointee<0>("5f0c6d4e-0000-4000-8000-000000000001"), Return(S_OK)));

  std::vector<DispatchValue> args(1);
  ASSERT_EQ(Invoke(24, InvokeKind::kPropertyGet, &args), S_OK);
  EXPECT_EQ(std::get<std::string>(args[0]), "/srv/storage/");
  args = {std::string("/srv/other/")};
  // The put uses the same DISPID as the get above; only the kind tells them apart.
  ASSERT_EQ(Invoke(24, InvokeKind::kPropertyPut, &args), S_OK);
  // A fresh value replaces the string left by the put, so what is read back comes from this get.
  args = {DispatchValue()};
  ASSERT_EQ(Invoke(36, InvokeKind::kPropertyGet, &args), S_OK);
  EXPECT_EQ(std::get<std::string>(args[0]), "5f0c6d4e-0000-4000-8000-000000000001");
}

TEST_F(LateBindingTest, TheNumberingKeepsItsGaps) {
  // Each gap is tried with all three kinds, because an id may be present for one kind and absent
  // for another.
  for (DISPID unused : {26, 27, 30, 35, 49}) {
    for (InvokeKind kind : {InvokeKind::kMethod, InvokeKind::kPropertyGet, InvokeKind::kPropertyPut}) {
      std::vector<DispatchValue> args(1);
      EXPECT_EQ(Invoke(unused, kind, &args), DISP_E_MEMBERNOTFOUND) << unused;
    }
  }
  // A put of a read-only property is no member either.
  std::vector<DispatchValue> args = {std::string("x")};
  // Id 36 does exist as a property get, so this fails only if the lookup compares the kind as well
  // as the id.
  EXPECT_EQ(Invoke(36, InvokeKind::kPropertyPut, &args), DISP_E_MEMBERNOTFOUND);
}

TEST_F(LateBindingTest, ArgumentsTravelInDeclarationOrder) {
  // Positions in the mock call and in the vector are the same: 0 and 1 go in, 2 and 3 come out.
  // The two addresses differ so that swapped out slots would show.
  EXPECT_CALL(*master_, GetIPFilteredAddressRangeAtIndex(3u, IPF_BlackList, _, _))
      .WillOnce(DoAll(SetArgPointee<2>("10.0.0.1"), SetArgPointee<3>("10.0.0.9"), Return(S_OK)));
  std::vector<DispatchValue> args = {uint32_t{3}, int32_t{IPF_BlackList}, DispatchValue(),
                                     DispatchValue()};
  ASSERT_EQ(Invoke(9, InvokeKind::kMethod, &args), S_OK);
  EXPECT_EQ(std::get<std::string>(args[2]), "10.0.0.1");
  EXPECT_EQ(std::get<std::string>(args[3]), "10.0.0.9");

  // Wrong types and counts never reach the object.
  args = {std::string("3"), int32_t{IPF_BlackList}, DispatchValue(), DispatchValue()};
  // The text "3" is not converted to the number 3.
  EXPECT_EQ(Invoke(9, InvokeKind::kMethod, &args), DISP_E_TYPEMISMATCH);
  // Slot 0 still holds the wrongly typed text, so the expected count error also shows that the
  // count is checked before the types.
  args.resize(3);
  EXPECT_EQ(Invoke(9, InvokeKind::kMethod, &args), DISP_E_BADPARAMCOUNT);

  // An id outside the enumeration passes through unchanged.
  EXPECT_CALL(*master_, put_EventNotificationEnabled(static_cast<EventNotificationId>(13), VARIANT_TRUE))
      .WillOnce(Return(S_OK));
  // This property put takes two values: the notification id that selects the entry, then the new
  // setting.
  args = {int32_t{13}, VARIANT_TRUE};
  EXPECT_EQ(Invoke(23, InvokeKind::kPropertyPut, &args), S_OK);
}

TEST_F(LateBindingTest, ObjectsTravelAsReferencesAndForeignOnesArriveAsNull) {
  ComPtr<StrictMock<MockIUser>> user;
  ComPtr<StrictMock<MockISyncGroup>> group;
  ASSERT_EQ(CreateObject(&user), S_OK);
  ASSERT_EQ(CreateObject(&group), S_OK);
  // The cast gives the matcher the interface pointer that the invoker should pass, so identity is
  // checked, not just the type.
  EXPECT_CALL(*master_, AddUser(static_cast<IUser*>(user.get()))).WillOnce(Return(S_OK));
  EXPECT_CALL(*master_, AddUser(nullptr)).WillOnce(Return(S_OK));
  std::vector<DispatchValue> args = {ComPtr<platform::ComObject>(user)};
  EXPECT_EQ(Invoke(13, InvokeKind::kMethod, &args), S_OK);
  // A sync group is an object but not an IUser. It reaches AddUser as null and the call succeeds,
  // unlike a non-object of the wrong type, which is refused with a type mismatch.
  args = {ComPtr<platform::ComObject>(group)};
  EXPECT_EQ(Invoke(13, InvokeKind::kMethod, &args), S_OK);

  EXPECT_CALL(*master_, GetUserAtIndex(0u, _))
      .WillOnce(DoAll(SetArgPointee<1>(ComPtr<IUser>(user)), Return(S_OK)));
  args = {uint32_t{0}, DispatchValue()};
  ASSERT_EQ(Invoke(11, InvokeKind::kMethod, &args), S_OK);
  EXPECT_EQ(std::get<ComPtr<platform::ComObject>>(args[1]).get(), user.get());
}

TEST(LateBindingEventTest, AnUnwrittenOutValueKeepsTheCallersValue) {
  ComPtr<StrictMock<MockIEventNotification>> event;
  ASSERT_EQ(CreateObject(&event), S_OK);
  EXPECT_CALL(*event, GetStringAtIndex(7, _)).WillOnce(Return(S_OK));
  // The 7 here is the string index passed to the method; the 7 in the call below is the DISPID.
  std::vector<DispatchValue> args = {int32_t{7}, std::string("kept")};
  ASSERT_EQ(platform::Invoke<IEventNotification>(kIEventNotificationDispatch, event.get(), 7,
                                                 InvokeKind::kMethod, args),
            S_OK);
  EXPECT_EQ(std::get<std::string>(args[1]), "kept");
}

// The dispatch tables are generated from the XML; this walks the XML itself
// so that a generator that drops, reorders or renumbers a member is caught.
struct XmlMember {
  std::string name;
  DISPID dispid;
  InvokeKind kind;
  // Counts in and out arguments alike, as the dispatch vector does.
  size_t params;
};

// Returns an empty string for a missing attribute. libxml2 hands over an allocated copy, so it is
// freed once the text has been taken.
std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// The node type is tested first, so text and comment nodes never match.
bool Named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Lists methods and signals in document order, which the table comparison relies on. An unreadable
// file or unknown interface gives an empty list, which then fails the size check against a table
// with entries.
std::vector<XmlMember> MembersInXml(const std::string& interface_name) {
  std::vector<XmlMember> members;
  xmlDoc* document = xmlReadFile(ZAV_TYPE_LIBRARY_XML, nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (document == nullptr) return members;
  for (xmlNode* node = xmlDocGetRootElement(document)->children; node; node = node->next) {
    if (!Named(node, "interface") || Attribute(node, "name") != "com.caldrin.ZAVServe." + interface_name) {
      continue;
    }
    for (xmlNode* member = node->children; member; member = member->next) {
      if (!Named(member, "method") && !Named(member, "signal")) continue;
      // A member without the ComMember annotation keeps id 0 and counts as a plain method.
      XmlMember entry{Attribute(member, "name"), 0, InvokeKind::kMethod, 0};
      for (xmlNode* child = member->children; child; child = child->next) {
        if (Named(child, "arg")) ++entry.params;
        if (Named(child, "annotation") && Attribute(child, "name") == "com.caldrin.ZAVServe.ComMember") {
          std::string value = Attribute(child, "value");
          // For a value such as "id(24), propget", the text after "id(" starts with "24)"; stoi
          // stops at the bracket and gives 24.
          entry.dispid = std::stoi(value.substr(value.find("id(") + 3));
          if (value.find("propget") != std::string::npos) entry.kind = InvokeKind::kPropertyGet;
          if (value.find("propput") != std::string::npos) entry.kind = InvokeKind::kPropertyPut;
        }
      }
      members.push_back(entry);
    }
  }
  // The entries own copies of their strings, so they outlive the document.
  xmlFreeDoc(document);
  return members;
}

// Compares slot by slot instead of looking members up, so a changed order is caught too. The size
// check comes first to keep the indexing in range; its failure leaves only this function, and the
// remaining interfaces are still compared.
template <class I>
void ExpectTableMatchesXml(const std::string& name, std::span<const platform::DispatchMember<I>> table) {
  std::vector<XmlMember> xml = MembersInXml(name);
  ASSERT_EQ(xml.size(), table.size()) << name;
  for (size_t i = 0; i < xml.size(); ++i) {
    EXPECT_EQ(table[i].name, xml[i].name) << name << " slot " << i;
    EXPECT_EQ(table[i].dispid, xml[i].dispid) << xml[i].name;
    EXPECT_EQ(table[i].kind, xml[i].kind) << xml[i].name;
    // Every invoker checks its argument count first, so a wrong count shows
    // the one it was generated for.
    std::vector<DispatchValue> wrong(xml[i].params + 1);
    // The null object is never used, because the count is rejected first. For a member with two
    // arguments three values are passed; an invoker generated for three would get past that check
    // and return something else.
    EXPECT_EQ(table[i].invoke(nullptr, wrong), DISP_E_BADPARAMCOUNT) << xml[i].name;
  }
}

TEST(TypeLibraryTest, DispatchTablesFollowTheXml) {
  // The interface is named explicitly because it cannot be deduced from an array passed as a span.
  ExpectTableMatchesXml<IZAVMaster>("IZAVMaster", kIZAVMasterDispatch);
  ExpectTableMatchesXml<_IZAVMasterEvents>("_IZAVMasterEvents", k_IZAVMasterEventsDispatch);
  ExpectTableMatchesXml<IUser>("IUser", kIUserDispatch);
  ExpectTableMatchesXml<IEventNotification>("IEventNotification", kIEventNotificationDispatch);
  ExpectTableMatchesXml<ISyncGroup>("ISyncGroup", kISyncGroupDispatch);
  ExpectTableMatchesXml<IFileHost>("IFileHost", kIFileHostDispatch);
  ExpectTableMatchesXml<IDevice>("IDevice", kIDeviceDispatch);
  ExpectTableMatchesXml<IImportData>("IImportData", kIImportDataDispatch);
  ExpectTableMatchesXml<IDataImportNotification>("IDataImportNotification",
                                                 kIDataImportNotificationDispatch);
  // Matches the nine comparisons above, so an interface added to the library fails here until this
  // test is extended.
  EXPECT_EQ(std::size(kInterfaces), 9u);
  EXPECT_EQ(std::size(kCoClasses), 8u);
}

}  // namespace

// Tests of the per-caller references on exported objects.
#include "platform/dbus/object_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::bus {
namespace {

class Thing : public ComObject {};

bool IsThing(ComObject* object) { return ObjectCast<Thing>(object) != nullptr; }

const BusClass kThing = {"Thing", {}, {"com.example.Thing", nullptr}, {nullptr, nullptr}, &IsThing};

class ObjectRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateObject(&thing_), S_OK); }
  ComPtr<Thing> thing_;
  ObjectRegistry registry_{nullptr, "/org/example/Test/obj/"};
};

TEST_F(ObjectRegistryTest, PathsAreNumberedPerClassAndNeverReused) {
  ObjectRegistry::Entry* entry = registry_.Export(thing_.get(), &kThing);
  EXPECT_EQ(entry->path, "/org/example/Test/obj/Thing/1");
  EXPECT_EQ(registry_.Export(thing_.get(), &kThing), entry);
  registry_.AddReference(":1.5", entry);
  ASSERT_TRUE(registry_.Release(":1.5", entry));
  EXPECT_EQ(registry_.Find("/org/example/Test/obj/Thing/1"), nullptr);
  EXPECT_EQ(registry_.Export(thing_.get(), &kThing)->path, "/org/example/Test/obj/Thing/2");
}

TEST_F(ObjectRegistryTest, ACallerLeavingDuringItsCallLosesWhatTheReplyGaveIt) {
  registry_.CallStarted(":1.7");
  registry_.CallerLeft(":1.7");
  // The reply of the running call hands out an object after the caller left.
  ObjectRegistry::Entry* entry = registry_.Export(thing_.get(), &kThing);
  registry_.AddReference(":1.7", entry);
  EXPECT_EQ(registry_.ExportedCount(), 1u);
  registry_.CallEnded(":1.7");
  EXPECT_EQ(registry_.ExportedCount(), 0u);
  EXPECT_EQ(registry_.ReferencesOf(":1.7"), 0u);
}

// What objects keep for a caller goes once the caller has left and its last
// call has ended, never while a call of its own still runs.
TEST_F(ObjectRegistryTest, ACallerThatLeftIsAnnouncedOnceItsCallsEnd) {
  std::vector<std::string> gone;
  ObjectRegistry registry(nullptr, "/org/example/Test/obj/",
                          [&gone](const std::string& caller) { gone.push_back(caller); });
  registry.CallStarted(":1.3");
  registry.CallEnded(":1.3");
  registry.CallStarted(":1.4");
  registry.CallerLeft(":1.4");
  EXPECT_TRUE(gone.empty());
  registry.CallEnded(":1.4");
  registry.CallerLeft(":1.3");
  registry.CallerLeft(":1.3");
  EXPECT_EQ(gone, (std::vector<std::string>{":1.4", ":1.3"}));
}

TEST_F(ObjectRegistryTest, PinnedObjectsStayAndReleaseNeedsAReference) {
  ObjectRegistry::Entry* entry = registry_.Export(thing_.get(), &kThing);
  registry_.Pin(entry);
  EXPECT_FALSE(registry_.Release(":1.9", entry));
  registry_.AddReference(":1.9", entry);
  registry_.AddReference(":1.9", entry);
  EXPECT_EQ(registry_.ReferencesOf(":1.9"), 2u);
  EXPECT_EQ(registry_.ObjectsOfUser(":1.9"), 0u);  // a pinned object adds nothing
  registry_.CallerLeft(":1.9");
  EXPECT_EQ(registry_.ReferencesOf(":1.9"), 0u);
  EXPECT_EQ(registry_.Find(entry->path), entry);
}

// A user's objects count over all its connections, each object once per
// connection; pinned ones do not count, and those of a connection that left
// count no more. A connection whose user is unknown counts on its own.
TEST_F(ObjectRegistryTest, ObjectsCountPerUserOverItsConnections) {
  ComPtr<Thing> others[2];
  for (ComPtr<Thing>& other : others) ASSERT_EQ(CreateObject(&other), S_OK);
  for (const char* caller : {":1.1", ":1.2", ":1.3", ":1.4"}) registry_.CallStarted(caller);
  registry_.SetUser(":1.1", 1000);
  registry_.SetUser(":1.2", 1000);
  registry_.SetUser(":1.3", 0);
  ObjectRegistry::Entry* a = registry_.Export(thing_.get(), &kThing);
  ObjectRegistry::Entry* b = registry_.Export(others[0].get(), &kThing);
  ObjectRegistry::Entry* shared = registry_.Export(others[1].get(), &kThing);
  registry_.Pin(shared);
  registry_.AddReference(":1.1", a);
  registry_.AddReference(":1.1", a);
  registry_.AddReference(":1.2", b);
  registry_.AddReference(":1.2", shared);
  registry_.AddReference(":1.3", shared);
  registry_.CreateStarted(":1.2");
  registry_.AddReference(":1.4", a);
  EXPECT_EQ(registry_.ObjectsOfUser(":1.1"), 3u);  // a, b and the one being made
  EXPECT_EQ(registry_.ObjectsOfUser(":1.2"), 3u);
  EXPECT_EQ(registry_.ObjectsOfUser(":1.3"), 0u);
  EXPECT_EQ(registry_.ObjectsOfUser(":1.4"), 1u);
  EXPECT_EQ(registry_.HeldCount(), 3u);
  registry_.CreateEnded(":1.2");
  registry_.CallEnded(":1.2");
  registry_.CallerLeft(":1.2");
  EXPECT_EQ(registry_.ObjectsOfUser(":1.1"), 1u);
  EXPECT_EQ(registry_.HeldCount(), 1u);
  ASSERT_TRUE(registry_.Release(":1.1", a));
  EXPECT_EQ(registry_.ObjectsOfUser(":1.1"), 1u);
  ASSERT_TRUE(registry_.Release(":1.1", a));
  EXPECT_EQ(registry_.ObjectsOfUser(":1.1"), 0u);
  EXPECT_EQ(registry_.ObjectsOfUser(":1.4"), 1u);
}

}  // namespace
}  // namespace platform::bus

// Tests of the class table: ordinary and singleton factories.
#include "platform/object_model/class_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

// Every test gets its own table, with an ordinary and a singleton factory for Counter already
// registered, and asks it for objects by class id. Pointer identity and g_constructed, which each
// Counter constructor raises, tell a new object from a shared one. That count is global to the
// process, so SetUp zeroes it before each test.
constexpr Guid kCounterClass = MakeGuid("{00000000-0000-0000-0000-000000000001}");
constexpr Guid kSingletonClass = MakeGuid("{00000000-0000-0000-0000-000000000002}");
constexpr Guid kUnknownClass = MakeGuid("{00000000-0000-0000-0000-000000000003}");
constexpr Guid kFromTenClass = MakeGuid("{00000000-0000-0000-0000-000000000004}");
constexpr Guid kSingletonFromTwentyClass = MakeGuid("{00000000-0000-0000-0000-000000000005}");

std::atomic<int> g_constructed{0};

class ICounter : public ComObject {
 public:
  virtual int Next() = 0;
};

class Counter final : public ICounter {
 public:
  explicit Counter(int start = 0) : value_(start) { ++g_constructed; }
  // Increments first, so a counter started at 10 answers 11.
  int Next() override { return ++value_; }

 private:
  std::atomic<int> value_{0};
};

// Counter does not derive from this, so the cast in CreateInstanceOf gives null and the call ends
// in E_NOINTERFACE.
class IOther : public ComObject {};

class ClassTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_constructed = 0;
    ASSERT_TRUE(table_.Register(kCounterClass, std::make_unique<ObjectFactory<Counter>>()));
    ASSERT_TRUE(table_.Register(kSingletonClass, std::make_unique<SingletonFactory<Counter>>()));
  }
  ClassTable table_;
};

TEST_F(ClassTableTest, OrdinaryFactoryMakesANewObjectEachTime) {
  ComPtr<ICounter> a, b;
  ASSERT_EQ(table_.CreateInstanceOf(kCounterClass, &a), S_OK);
  ASSERT_EQ(table_.CreateInstanceOf(kCounterClass, &b), S_OK);
  // Both objects are still held here, so the second cannot have reused the first one's address.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(g_constructed, 2);
}

TEST_F(ClassTableTest, RefusesUnknownClassesMissingInterfacesAndDoubleRegistration) {
  ComPtr<ComObject> object;
  EXPECT_EQ(table_.CreateInstance(kUnknownClass, &object), CLASS_E_CLASSNOTAVAILABLE);
  ComPtr<IOther> other;
  EXPECT_EQ(table_.CreateInstanceOf(kCounterClass, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // The class id is taken, so emplace inserts nothing and the factory from SetUp stays.
  EXPECT_FALSE(table_.Register(kCounterClass, std::make_unique<ObjectFactory<Counter>>()));
}

TEST_F(ClassTableTest, FactoriesMakeTheirObjectsWithTheirArguments) {
  ASSERT_TRUE(table_.Register(kFromTenClass, std::make_unique<ObjectFactory<Counter, int>>(10)));
  ASSERT_TRUE(table_.Register(kSingletonFromTwentyClass,
                              std::make_unique<SingletonFactory<Counter, int>>(20)));
  ComPtr<ICounter> a, b, single;
  ASSERT_EQ(table_.CreateInstanceOf(kFromTenClass, &a), S_OK);
  ASSERT_EQ(table_.CreateInstanceOf(kFromTenClass, &b), S_OK);
  ASSERT_EQ(table_.CreateInstanceOf(kSingletonFromTwentyClass, &single), S_OK);
  EXPECT_EQ(a->Next(), 11);
  // 11 again, not 12: each object counts on its own from the 10 its factory passes.
  EXPECT_EQ(b->Next(), 11);
  EXPECT_EQ(single->Next(), 21);
}

TEST_F(ClassTableTest, ConcurrentSingletonRequestsGetOneObject) {
  ComPtr<ICounter> first, second;
  std::thread one([&] { EXPECT_EQ(table_.CreateInstanceOf(kSingletonClass, &first), S_OK); });
  std::thread two([&] { EXPECT_EQ(table_.CreateInstanceOf(kSingletonClass, &second), S_OK); });
  // Both threads must end before first and second are read, as they write those pointers without a
  // lock.
  one.join();
  two.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first.get(), second.get());
  // The factory holds its lock from the check for an instance through the creation, so the later
  // request waits and then finds the object made.
  EXPECT_EQ(g_constructed, 1);
  // The factory's own reference keeps it alive for later requests.
  first.reset();
  second.reset();
  ComPtr<ICounter> third;
  ASSERT_EQ(table_.CreateInstanceOf(kSingletonClass, &third), S_OK);
  EXPECT_EQ(g_constructed, 1);
}

}  // namespace
}  // namespace platform

// Tests of reference counting, final construction and the checked downcast.
#include "platform/object_model/object.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

class IShape : public ComObject {
 public:
  virtual int Corners() = 0;
};

// Writes its own lifetime through the caller's bool, set by the constructor and cleared by the
// destructor, so a test can see destruction without touching the object. The bool must outlive the
// object.
class Square final : public IShape {
 public:
  explicit Square(bool* alive, HRESULT construct_result = S_OK)
      : alive_(alive), construct_result_(construct_result) {
    *alive_ = true;
  }
  ~Square() override { *alive_ = false; }
  HRESULT FinalConstruct() override {
    // Handing itself out and back during construction must not destroy it.
    ComPtr<Square> self(this);
    self.reset();
    return construct_result_;
  }
  int Corners() override { return 4; }

 private:
  bool* alive_;
  HRESULT construct_result_;
};

// Answers like Square but is another class, so a downcast can refuse it only by its type, not by
// its behaviour.
class ForeignSquare final : public IShape {
 public:
  int Corners() override { return 4; }
};

TEST(ObjectTest, DiesExactlyWhenTheLastReferenceGoes) {
  bool alive = false;
  ComPtr<Square> first;
  ASSERT_EQ(CreateObject(&first, &alive), S_OK);
  EXPECT_TRUE(alive);
  ComPtr<IShape> second = first;  // copy as the interface
  ComPtr<IShape> third = std::move(second);
  EXPECT_EQ(second, nullptr);
  first.reset();
  EXPECT_TRUE(alive);
  EXPECT_EQ(third->Corners(), 4);
  // The move passed on second's reference and first was reset, so third holds the only one: AddRef
  // goes to 2, Release back to 1.
  EXPECT_EQ(third->AddRef(), 2u);
  EXPECT_EQ(third->Release(), 1u);
  third = nullptr;
  EXPECT_FALSE(alive);
}

TEST(ObjectTest, FailedFinalConstructDestroysTheObject) {
  bool alive = false;
  ComPtr<Square> square;
  // The constructor set alive before FinalConstruct returned E_OUTOFMEMORY, so the false below
  // proves that the destructor ran.
  EXPECT_EQ(CreateObject(&square, &alive, E_OUTOFMEMORY), E_OUTOFMEMORY);
  EXPECT_EQ(square, nullptr);
  EXPECT_FALSE(alive);
  // The type is spelled out because a bare nullptr gives nothing to deduce it from.
  EXPECT_EQ(CreateObject<Square>(nullptr, &alive), E_POINTER);
}

TEST(ObjectTest, CheckedDowncastRefusesAForeignImplementation) {
  bool alive = false;
  ComPtr<Square> square;
  ComPtr<ForeignSquare> foreign;
  ASSERT_EQ(CreateObject(&square, &alive), S_OK);
  ASSERT_EQ(CreateObject(&foreign), S_OK);
  ComPtr<IShape> own_shape = square;
  ComPtr<IShape> foreign_shape = foreign;
  EXPECT_EQ(ObjectCast<Square>(own_shape).get(), square.get());
  EXPECT_EQ(ObjectCast<Square>(foreign_shape.get()), nullptr);
  EXPECT_EQ(ObjectCast<Square>(static_cast<IShape*>(nullptr)), nullptr);
}

}  // namespace
}  // namespace platform

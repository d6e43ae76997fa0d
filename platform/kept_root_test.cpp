#include "platform/kept_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/test_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const ConfinedRoot> OpenShared(const std::string& path) {
  Result<ConfinedRoot> opened = ConfinedRoot::Open(path);
  EXPECT_TRUE(opened.ok()) << opened.status().ToString();
  if (!opened.ok()) return nullptr;
  return std::make_shared<const ConfinedRoot>(std::move(opened).value());
}

TEST(KeptRootTest, HandsOutTheRootUntilItLeavesItsPathOrIsLetGo) {
  TestFolder folder;
  const std::string root_path = folder / "root";
  fs::create_directory(root_path);
  KeptRoot kept;
  EXPECT_EQ(kept.Find("root"), nullptr);

  std::shared_ptr<const ConfinedRoot> root = OpenShared(root_path);
  kept.Keep("root", root);
  EXPECT_EQ(kept.Find("root"), root);
  EXPECT_EQ(kept.Find("other"), nullptr);

  // Once seen moved aside it is let go: moved back, it is not handed out again.
  fs::rename(root_path, folder / "aside");
  EXPECT_EQ(kept.Find("root"), nullptr);
  fs::rename(folder / "aside", root_path);
  EXPECT_EQ(kept.Find("root"), nullptr);

  // A root handed out stays usable after it is let go.
  kept.Keep("root", OpenShared(root_path));
  std::shared_ptr<const ConfinedRoot> held = kept.Find("root");
  kept.Release();
  EXPECT_EQ(kept.Find("root"), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->IsFolder(""));
}

// Requests of one user find, keep and let go of its root at once.
TEST(KeptRootTest, ConcurrentFindsKeepsAndReleasesHandOutUsableRoots) {
  TestFolder folder;
  const std::string root_path = folder / "root";
  fs::create_directory(root_path);
  KeptRoot kept;
  std::atomic<int> unusable{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::shared_ptr<const ConfinedRoot> root = kept.Find("root");
        if (root == nullptr) {
          root = OpenShared(root_path);
          if (root != nullptr) kept.Keep("root", root);
        }
        if (root == nullptr || !root->IsFolder("")) ++unusable;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) kept.Release();
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unusable, 0);
}

}  // namespace
}  // namespace platform

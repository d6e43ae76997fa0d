// Tests of the request steps that the handlers' own tests cannot order: a
// session that ends or changes in the middle of a request.
#include "filehost/file_host_request.h"

#include <gtest/gtest.h>

#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

using FileHostRequestTest = TransferTest;

// The trailing block was scrambled with the key of the request's text, so it
// is read with that key even when the session ends (the host key would then
// be the answer's) or a new login changes it before the block is decoded.
TEST_F(FileHostRequestTest, TheTrailingBlockIsDecodedWithTheTextsKey) {
  const std::string block = "<qorserve><syncid>s-1</syncid></qorserve>";
  const std::vector<uint8_t> finalize =
      UploadFinalizeFrame(bob_client_.Session(), "a.txt", "f", 1, 1, block);
  const std::vector<uint8_t> download =
      DownloadInitializeFrame(bob_client_.Session(), "a.txt", "qorserve", block);
  const std::string session_key = FieldOf(bob_, &CUser::SessionKey);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& frame;
    const char* key_meanwhile;
  } cases[] = {
      {"finalize, logged out", finalize, ""},
      {"finalize, logged in again", finalize, "dddddddd-4444-4444-8444-444444444444"},
      {"download, logged out", download, ""},
      {"download, logged in again", download, "dddddddd-4444-4444-8444-444444444444"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetField(bob_, &CUser::SessionKey, session_key);
    FileHostRequest request(master_, "UploadFinalize", kBobId, 1, c.frame);
    ASSERT_TRUE(request.Begin(PauseTest::kNone));
    SetField(bob_, &CUser::SessionKey, c.key_meanwhile);
    std::optional<TrailingText> decoded = request.DecodeTrailingXml();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->present);
    EXPECT_EQ(decoded->text, block);
  }
}

}  // namespace
}  // namespace testing_frames

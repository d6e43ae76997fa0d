// Tests of CFileHost: the common request steps, GetStats, Offline,
// IsIPAddressBlocked, Login with activation, and Logout.
#include "filehost/file_host.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/auto_cs_lock.h"
#include "common/rijndael_cipher.h"
#include "filehost/file_host_request.h"
#include "host/ip_range_list.h"
#include "host/stored_date.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "platform/text.h"
#include "platform/write_faults.h"
#include "testing/shared_master.h"
#include "testing/recorded_events.h"
#include "testing/user_fields.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::ComPtr;

// Builds request frames by hand, sends them to a CFileHost and decodes the answers, so that
// statuses, exact texts and the user's session fields can be checked. Login payloads are
// enciphered under the host key, with a chaining block taken from the account's own secret; the
// other requests are XORed with the session key a login hands out. Tests therefore log alice in
// first when they need a session, and use the returned id both as the sid and as the key. Answers
// are read with the session key where the user has one and with the host key otherwise, while
// Login's are read with the host key.
constexpr char kHostId[] = "7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f";
constexpr char kUserId[] = "0f8c2a5e-3b1d-4c7a-9e6f-1a2b3c4d5e6f";
constexpr char kAddress[] = "192.168.1.20";
constexpr char kOtherAddress[] = "10.0.0.7";

// --- Frames, made and read here without the code under test ---

Bytes Xor(Bytes bytes, std::string_view key) {
  // An empty key leaves the bytes as they are, and testing for it also keeps the modulo from
  // dividing by zero. XOR undoes itself, so the same function scrambles requests and reads
  // answers.
  for (size_t i = 0; i < bytes.size() && !key.empty(); ++i) bytes[i] ^= key[i % key.size()];
  return bytes;
}

// The text's length in bytes includes the NUL code unit: "ab" becomes 6 bytes. ReadAnswer insists
// on the same ending in answers.
Bytes Utf16WithNul(std::string_view text) {
  std::string le = platform::Utf16ToLeBytes(platform::Utf8ToUtf16(text));
  le.append(2, '\0');
  return Bytes(le.begin(), le.end());
}

// A 12-byte header in clear (four letters, the status, the body's length in bytes) followed by the
// scrambled body. The text "ab" makes a body of 6 bytes and a frame of 18.
Bytes RequestFrame(std::string_view xml, std::string_view key, uint32_t status = 0) {
  Bytes body = Xor(Utf16WithNul(xml), key);
  Bytes frame = {'z', 'a', 'v', 'p'};
  for (uint32_t value : {status, static_cast<uint32_t>(body.size())}) {
    // Low byte first, so a length of 200 goes out as 200, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(value >> shift));
  }
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// An answer after unscrambling. Indexing tells an empty element, "", from an absent one,
// "<missing>"; tests rely on the difference, since refusals often carry empty elements.
struct Answer {
  uint32_t header_status = 0;
  std::string text;

  // The text of the first element `name`, or "<missing>".
  std::string operator[](std::string_view name) const {
    std::string open = "<" + std::string(name) + ">";
    size_t start = text.find(open);
    if (start == std::string::npos) return "<missing>";
    start += open.size();
    return text.substr(start, text.find("</", start) - start);
  }
  // std::stoll throws when the element is empty or absent, which fails the test instead of passing
  // for 0.
  int64_t Number(std::string_view name) const { return std::stoll((*this)[name]); }
};

// Reads an answer frame with `key`; the text must end in its NUL code unit.
Answer ReadAnswer(std::span<const uint8_t> frame, std::string_view key) {
  Answer answer;
  // The smallest answer is the 12-byte header and a text of just the NUL code unit, 2 bytes.
  // EXPECT does not stop the function, so the return below keeps the reads inside the frame.
  EXPECT_GE(frame.size(), 14u);
  if (frame.size() < 14) return answer;
  EXPECT_EQ(std::string(frame.begin(), frame.begin() + 4), "zavp");
  auto u32 = [&](size_t at) {
    // The top byte is widened to unsigned first; as a promoted int, a value of 128 or more shifted
    // by 24 would run into the sign bit.
    return frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 | uint32_t(frame[at + 3]) << 24;
  };
  answer.header_status = u32(4);
  uint32_t n = u32(8);
  EXPECT_EQ(frame.size(), 12u + n);
  Bytes text = Xor(Bytes(frame.begin() + 12, frame.end()), key);
  EXPECT_TRUE(n >= 2 && n % 2 == 0 && text[n - 2] == 0 && text[n - 1] == 0) << "no final NUL";
  answer.text = platform::Utf16ToUtf8(
      platform::LeBytesToUtf16(std::string(text.begin(), text.end() - 2)));
  // Checked for every answer read: the status in the header and the one in the text must agree. An
  // answer read with the wrong key also fails here, because its text has no readable status.
  EXPECT_EQ(answer["status"], std::to_string(answer.header_status)) << answer.text;
  return answer;
}

// A Login request: UTF-16 XML, zero-padded, Rijndael-256 CBC with the host
// id's first 32 bytes and a chaining block of `chain_text` repeated.
Bytes LoginRequest(std::string_view xml, std::string_view chain_text) {
  Bytes plain = Utf16WithNul(xml);
  // Rounds up to whole 32-byte blocks: 70 bytes become (70 + 31) / 32 * 32 = 96.
  plain.resize((plain.size() + 31) / 32 * 32, 0);
  uint8_t chain[32];
  // Repeats the text over the block: "secret" fits five times and ends in "se". The text must not
  // be empty, since its size is the divisor.
  for (size_t i = 0; i < 32; ++i) chain[i] = chain_text[i % chain_text.size()];
  RijndaelCipher cipher;
  EXPECT_TRUE(cipher.MakeKey(reinterpret_cast<const uint8_t*>(kHostId), chain, 32, 32));
  Bytes cipher_text(plain.size());
  EXPECT_TRUE(cipher.Encrypt(plain.data(), cipher_text.data(), int32_t(plain.size()),
                             RijndaelMode::kCbc));
  return cipher_text;
}

// Values are inserted unescaped, so they must already be valid XML text. Passing `extra` replaces
// the default deviceid element instead of adding to it.
std::string LoginXml(std::string_view user, std::string_view pass, std::string_view aid = "",
                     std::string_view extra = "<deviceid>dev-1</deviceid>") {
  return "<?xml version=\"1.0\" encoding=\"utf-16\"?><payload><version>1</version><host>h</host>"
         "<user>" + std::string(user) + "</user><pass>" + std::string(pass) + "</pass><aid>" +
         std::string(aid) + "</aid>" + std::string(extra) + "</payload>";
}

// The test of the request bounds counts on this shape: six elements, payload included, and five
// texts. A new element here means a new node bound there.
std::string RequestXml(std::string_view user, std::string_view sid,
                       std::string_view extra = "<deviceid>dev-1</deviceid>") {
  return "<payload><version>1</version><host>h</host><user>" + std::string(user) +
         "</user><sid>" + std::string(sid) + "</sid>" + std::string(extra) + "</payload>";
}

// --- The test program's master, reset for every test ---

class FileHostTest : public SharedMasterTest {
 protected:
  void SetUp() override {
    SharedMasterTest::SetUp();
    {
      // The host id in the settings and the host key used on answers are set separately, and the
      // tests need both to be the same value.
      CAutoCsLock hold(&master_->SettingsLock);
      master_->HostId = kHostId;
    }
    master_->SetHostKey(kHostId);
    // The master outlives a single test, so flags one test switched on would otherwise refuse the
    // next test's requests.
    master_->Paused = master_->CancelRequested = master_->Offline = false;
    master_->EventMask = ~uint64_t{0};
    user_ = AddUser(kUserId, "alice", "secret");
  }

  // The fields are filled in before the user joins the master's list. A non-empty `access_id`
  // makes an account that still waits for its activation.
  ComPtr<CUser> AddUser(const std::string& id, const std::string& name,
                        const std::string& password, const std::string& access_id = "") {
    ComPtr<CUser> user;
    EXPECT_EQ(platform::CreateObject(&user, master_), S_OK);
    {
      CAutoCsLock fields(&user->Lock);
      user->Id = id;
      user->FriendlyName = name;
      user->FriendlyPass = password;
      user->AccessId = access_id;
    }
    EXPECT_EQ(master_->AddUser(user.get()), S_OK);
    return user;
  }

  // Logs alice in from kAddress and returns the session id.
  std::string LogIn(const std::string& address = kAddress) {
    // The chaining block comes from the password because alice has no access id pending.
    Answer answer = Login(address, LoginXml("alice", "secret"), "secret");
    EXPECT_EQ(answer.header_status, 0u) << answer.text;
    return answer["sessionid"];
  }

  // `chain` must be what the host will derive for this account: the access id while one is
  // pending, otherwise the password, or the user id when there is no password either. The answer
  // is read with the host key even when a session is open.
  Answer Login(const std::string& address, const std::string& xml, std::string_view chain,
               const std::string& user_id = kUserId, int32_t version = 1) {
    ByteArray response;
    EXPECT_EQ(host_.Login(address, "client", user_id, version, LoginRequest(xml, chain), &response),
              S_OK);
    return ReadAnswer(response, kHostId);
  }

  // The session key the answer should be read with, or the host key.
  std::string AnswerKey() {
    std::string key = FieldOf(user_, &CUser::SessionKey);
    return key.empty() ? std::string(kHostId) : key;
  }

  Answer Logout(const std::string& address, const Bytes& frame, int32_t version = 1) {
    ByteArray response;
    EXPECT_EQ(host_.Logout(address, "client", kUserId, version, frame, &response), S_OK);
    // The key is looked up after the call. A Logout that succeeds has cleared the session key, so
    // its answer is read with the host key; a refused one leaves the session open, and its answer
    // is read with the session key.
    return ReadAnswer(response, AnswerKey());
  }

  Answer GetStats(const Bytes& frame, const std::string& user_id = kUserId, int32_t version = 1) {
    ByteArray response;
    EXPECT_EQ(host_.GetStats(user_id, version, frame, &response), S_OK);
    return ReadAnswer(response, user_id == kUserId ? AnswerKey() : kHostId);
  }

  Bytes SessionRequest(const std::string& sid, const std::string& user = "alice") {
    // A login sets the session key to the session id, so one value serves as the sid element and
    // as the scrambling key.
    return RequestFrame(RequestXml(user, sid), sid);
  }

  std::vector<int64_t> RecordedEvents() { return RecordedEventIds(master_->HistoryLog); }

  ComPtr<CUser> user_;
  CFileHost host_{master_};
};

// --- Before the master has started ---

TEST(FileHostBeforeStartTest, RequestsBeforeTheHostIsUpAreAnswered101InClear) {
  // A master as made, its settings and lists not loaded.
  ComPtr<CZAVMaster> master;
  ASSERT_EQ(platform::CreateObject(&master), S_OK);
  CFileHost host(master.get());
  ByteArray stats, login;
  host.GetStats(kUserId, 1, RequestFrame(RequestXml("alice", "s"), "s"), &stats);
  // One full cipher block, so the length alone gives no cause for refusal; a wrong length is
  // answered 104, not 101.
  host.Login(kAddress, "h", kUserId, 1, Bytes(32, 1), &login);
  // Both start as true, so the checks pass only if the calls really write false.
  VARIANT_BOOL offline = VARIANT_TRUE, blocked = VARIANT_TRUE;
  host.get_Offline(&offline);
  host.IsIPAddressBlocked(kAddress, &blocked);
  EXPECT_EQ(ReadAnswer(stats, "")["status"], "101");
  EXPECT_EQ(ReadAnswer(login, "")["status"], "101");
  EXPECT_EQ(offline, VARIANT_FALSE);
  EXPECT_EQ(blocked, VARIANT_FALSE);
}

// --- Login ---

TEST_F(FileHostTest, LoginActivatesTheAccountAndOpensASession) {
  {
    // An account waiting for activation: the access id is set and there is no password yet. The
    // first login brings the password and uses up the id.
    CAutoCsLock fields(&user_->Lock);
    user_->AccessId = "ACT-1234";
    user_->FriendlyPass.clear();
  }
  Answer answer = Login(kAddress, LoginXml("alice", "new-pass", "ACT-1234",
                                           "<deviceid>dev-9</deviceid><flags>-5</flags>"),
                        "ACT-1234");
  ASSERT_EQ(answer.header_status, 0u) << answer.text;
  EXPECT_EQ(answer.text,
            "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n  <version>1</version>\r\n"
            "  <status>0</status>\r\n  <retry>0</retry>\r\n  <sessionid>" + FieldOf(user_, &CUser::SessionId) +
            "</sessionid>\r\n  <deviceid>dev-9</deviceid>\r\n  <maxfilesize>-1</maxfilesize>\r\n"
            "  <accessflags>-5</accessflags>\r\n</payload>");
  EXPECT_EQ(FieldOf(user_, &CUser::SessionId).size(), 36u);
  EXPECT_EQ(FieldOf(user_, &CUser::SessionKey), FieldOf(user_, &CUser::SessionId));
  EXPECT_EQ(FieldOf(user_, &CUser::SessionIPAddress), kAddress);
  EXPECT_TRUE(FieldOf(user_, &CUser::AccessId).empty());
  EXPECT_EQ(FieldOf(user_, &CUser::FriendlyPass), "new-pass");
  EXPECT_NE(FieldOf(user_, &CUser::AccessDate).value, 0.0);
  // The activation itself adds no event of its own; the log holds the login only.
  EXPECT_EQ(RecordedEvents(), std::vector<int64_t>{ENID_UserLogin});

  // The row was rewritten with the new password.
  EXPECT_EQ(Column("users", "AccessId"), std::vector<std::string>{""});
  EXPECT_EQ(Column("users", "FriendlyPass"), std::vector<std::string>{"new-pass"});

  // From now on the chaining block comes from the password.
  EXPECT_EQ(Login(kAddress, LoginXml("alice", "new-pass"), "new-pass")["sessionid"],
            FieldOf(user_, &CUser::SessionId));
}

TEST_F(FileHostTest, AnActivationThatCannotBeStoredIsRefusedAndKeepsTheOldPassword) {
  {
    CAutoCsLock fields(&user_->Lock);
    user_->AccessId = "ACT-1";
  }
  // Writes the row before the faults begin, so that the column check below can show the old
  // password surviving in the database.
  user_->SaveSettings();
  const std::string login = LoginXml("alice", "new-pass", "ACT-1");
  {
    platform::ScopedWriteFaults faults(
        [](const std::string& path) { return path.find("zavs.db") != std::string::npos; });
    Answer answer = Login(kAddress, login, "ACT-1");
    EXPECT_EQ(answer.header_status, 500u);
    // A login refused for its contents says retry 0. This one is worth repeating, so it carries a
    // time.
    EXPECT_NE(answer.Number("retry"), 0);
  }
  // The fields in memory are as before too. That is what lets the identical request, still chained
  // from the access id, succeed on the next try.
  EXPECT_EQ(FieldOf(user_, &CUser::AccessId), "ACT-1");
  EXPECT_EQ(FieldOf(user_, &CUser::FriendlyPass), "secret");
  EXPECT_TRUE(FieldOf(user_, &CUser::SessionId).empty());
  EXPECT_EQ(Column("users", "FriendlyPass"), std::vector<std::string>{"secret"});
  // The client's next try activates the account.
  EXPECT_EQ(Login(kAddress, login, "ACT-1").header_status, 0u);
  EXPECT_EQ(Column("users", "FriendlyPass"), std::vector<std::string>{"new-pass"});
}

TEST_F(FileHostTest, SecondLoginFromTheSameAddressReusesTheSession) {
  std::string sid = LogIn();
  // A date no login would set by itself, so a second login that touched AccessDate would show.
  platform::OleDate marker{1234.5, platform::OleDate::Status::kValid};
  SetField(user_, &CUser::AccessDate, marker);
  EXPECT_EQ(LogIn(), sid);
  EXPECT_EQ(FieldOf(user_, &CUser::AccessDate).value, marker.value);

  Answer elsewhere = Login(kOtherAddress, LoginXml("alice", "secret"), "secret");
  // While a session is open, a login from another address is refused, even with the right
  // password, and the session keeps its id and address. Only after the Logout below can the other
  // address log in, with a new id.
  EXPECT_EQ(elsewhere.header_status, 106u);
  EXPECT_EQ(elsewhere["sessionid"], "");
  EXPECT_EQ(FieldOf(user_, &CUser::SessionId), sid);
  EXPECT_EQ(FieldOf(user_, &CUser::SessionIPAddress), kAddress);

  ASSERT_EQ(Logout(kAddress, SessionRequest(sid)).header_status, 0u);
  std::string second = LogIn(kOtherAddress);
  EXPECT_NE(second, sid);
  EXPECT_EQ(FieldOf(user_, &CUser::SessionIPAddress), kOtherAddress);
}

TEST_F(FileHostTest, LoginRefusals) {
  AddUser("not-activated-user", "bob", "", "ACT-9");
  // The lengths 33 and 48 are not multiples of the 32-byte block; 48 would pass a test made for
  // 16-byte blocks. The name cases use otherwise correct credentials, so 102 can only come from
  // the letter case.
  struct Case {
    const char* name;
    std::string user_id;
    Bytes payload;
    uint32_t status;
  } cases[] = {
      {"unknown user", "nobody", LoginRequest(LoginXml("alice", "secret"), "secret"), 101},
      {"empty user id", "", LoginRequest(LoginXml("alice", "secret"), "secret"), 101},
      {"user name differs in case", kUserId, LoginRequest(LoginXml("Alice", "secret"), "secret"), 102},
      {"wrong password", kUserId, LoginRequest(LoginXml("alice", "Secret"), "secret"), 103},
      {"wrong access id", "not-activated-user", LoginRequest(LoginXml("bob", "x", "ACT-8"), "ACT-9"), 103},
      {"no payload", kUserId, {}, 104},
      {"33 bytes", kUserId, Bytes(33, 7), 104},
      {"48 bytes", kUserId, Bytes(48, 7), 104},
      {"not XML", kUserId, LoginRequest("not xml", "secret"), 104},
      // Enciphered from another text: the first block deciphers wrong.
      {"chained from another text", kUserId, LoginRequest(LoginXml("alice", "secret"), "other"), 104},
  };
  for (const Case& c : cases) {
    ByteArray response;
    host_.Login(kAddress, "h", c.user_id, 1, c.payload, &response);
    Answer answer = ReadAnswer(response, kHostId);
    EXPECT_EQ(answer.header_status, c.status) << c.name;
    EXPECT_EQ(answer["sessionid"], "") << c.name;
    EXPECT_EQ(answer["retry"], "0") << c.name;
  }
  EXPECT_TRUE(FieldOf(user_, &CUser::SessionId).empty());
  // Refused logins leave no event behind.
  EXPECT_TRUE(RecordedEvents().empty());
}

TEST_F(FileHostTest, ActivationWithAnEmptyPasswordLeavesTheAccountLockedOut) {
  {
    CAutoCsLock fields(&user_->Lock);
    user_->AccessId = "ACT-1";
    user_->FriendlyPass = "old";
  }
  // The activation goes through: it uses up the access id and stores the empty password in place
  // of "old". The login itself is still refused, since an empty password never matches.
  EXPECT_EQ(Login(kAddress, LoginXml("alice", "", "ACT-1"), "ACT-1").header_status, 103u);
  EXPECT_TRUE(FieldOf(user_, &CUser::AccessId).empty());
  EXPECT_TRUE(FieldOf(user_, &CUser::FriendlyPass).empty());
  // Without a password the chaining block comes from the id.
  EXPECT_EQ(Login(kAddress, LoginXml("alice", ""), kUserId).header_status, 103u);
}

TEST_F(FileHostTest, LoginEchoesFlagsAndDeviceAfterDeciphering) {
  // The wrong password is found only after deciphering, so the flags are known and echoed. The
  // device id is empty because this `extra` replaced the default element.
  Answer answer = Login(kAddress, LoginXml("alice", "wrong", "", "<flags>7</flags>"), "secret");
  EXPECT_EQ(answer.header_status, 103u);
  EXPECT_EQ(answer["accessflags"], "7");
  EXPECT_EQ(answer["deviceid"], "");
  answer = Login(kAddress, LoginXml("alice", "secret"), "secret");
  EXPECT_EQ(answer["accessflags"], "0");
  EXPECT_EQ(answer["deviceid"], "dev-1");
}

TEST_F(FileHostTest, PausedHostOrUserAnswers500WithARetryTime) {
  // File times count 100 ns units, 10,000,000 to the second.
  auto now_seconds = platform::CurrentFileTime() / 10'000'000;
  master_->Paused = true;
  // The pause is tested before the user is looked up: "nobody" gets 500 here, not the 101 of an
  // unknown user.
  for (const char* user_id : {kUserId, "nobody"}) {
    Answer answer = Login(kAddress, LoginXml("alice", "secret"), "secret", user_id);
    EXPECT_EQ(answer.header_status, 500u);
    int64_t retry = answer.Number("retry");
    EXPECT_EQ(retry % 10'000'000, 0);
    // The retry value is a point in time, not a delay: an hour ahead, cut to a whole second, with
    // 5 seconds allowed for a slow run.
    EXPECT_NEAR(retry / 10'000'000 - now_seconds, 3600, 5);
  }
  EXPECT_EQ(GetStats(SessionRequest("x")).header_status, 500u);
  master_->Paused = false;
  // A single user can be paused while the host runs, and is answered in the same way.
  user_->ManuallyPaused = true;
  EXPECT_EQ(Login(kAddress, LoginXml("alice", "secret"), "secret").header_status, 500u);
  EXPECT_EQ(GetStats(SessionRequest("x")).header_status, 500u);
  EXPECT_TRUE(FieldOf(user_, &CUser::SessionId).empty());
}

TEST_F(FileHostTest, VersionOtherThanOneAnswers105WithTheHostKey) {
  std::string sid = LogIn();
  // The version is judged before the session matters: these answers come under the host key
  // although alice has a session, and the refused Logout leaves it open.
  EXPECT_EQ(Login(kAddress, LoginXml("alice", "secret"), "secret", kUserId, 2).header_status, 105u);
  ByteArray response;
  host_.GetStats(kUserId, 2, SessionRequest(sid), &response);
  EXPECT_EQ(ReadAnswer(response, kHostId).header_status, 105u);
  host_.Logout(kAddress, "h", kUserId, 0, SessionRequest(sid), &response);
  EXPECT_EQ(ReadAnswer(response, kHostId).header_status, 105u);
  EXPECT_EQ(FieldOf(user_, &CUser::SessionId), sid);
}

// --- Logout ---

TEST_F(FileHostTest, LogoutClosesWithTheSidOrFromTheSessionsAddress) {
  master_->Paused = true;  // Logout is served while paused
  // Either proof is enough: the first round sends a wrong sid from the session's own address, the
  // second the right sid from elsewhere. Both frames are scrambled with the real session key,
  // without which they could not be read at all.
  for (bool by_address : {true, false}) {
    // Login is refused while the host is paused, so the pause is lifted for it and set again
    // before the Logout.
    master_->Paused = false;
    std::string sid = LogIn();
    master_->Paused = true;
    Bytes frame = by_address ? RequestFrame(RequestXml("alice", "wrong-sid"), sid)
                             : SessionRequest(sid);
    Answer answer = Logout(by_address ? kAddress : kOtherAddress, frame);
    EXPECT_EQ(answer.header_status, 0u) << by_address;
    EXPECT_EQ(answer["deviceid"], "dev-1");
    EXPECT_TRUE(FieldOf(user_, &CUser::SessionId).empty() &&
                FieldOf(user_, &CUser::SessionKey).empty() &&
                FieldOf(user_, &CUser::SessionIPAddress).empty());
  }
  EXPECT_EQ(RecordedEvents(),
            (std::vector<int64_t>{ENID_UserLogin, ENID_UserLogout, ENID_UserLogin, ENID_UserLogout}));
  // No session any more: 107, with the host key.
  EXPECT_EQ(Logout(kAddress, SessionRequest("x")).header_status, 107u);
}

TEST_F(FileHostTest, LogoutRefusals) {
  std::string sid = LogIn();
  // The last three cases come from the session's own address, where even a wrong sid would do.
  // They show that the user name, the scrambling and the header status must be right all the same.
  struct Case {
    const char* name;
    std::string address;
    Bytes frame;
    uint32_t status;
  } cases[] = {
      {"wrong sid from elsewhere", kOtherAddress, RequestFrame(RequestXml("alice", "x"), sid), 107},
      {"wrong user name", kAddress, SessionRequest(sid, "ALICE"), 102},
      {"scrambled with another key", kAddress, RequestFrame(RequestXml("alice", sid), "k"), 107},
      {"status 1 in the header", kAddress, RequestFrame(RequestXml("alice", sid), sid, 1), 107},
  };
  for (const Case& c : cases) {
    Answer answer = Logout(c.address, c.frame);  // read with the session key
    EXPECT_EQ(answer.header_status, c.status) << c.name;
    EXPECT_EQ(FieldOf(user_, &CUser::SessionId), sid) << c.name;
  }
}

// --- GetStats and the common steps ---

TEST_F(FileHostTest, GetStatsReportsTheUsersFigures) {
  std::string sid = LogIn();
  user_->StorageAvailable = 5000;
  user_->StorageUsed = 1200;
  user_->BandwidthLimit = ~uint64_t{0};  // unsigned, printed signed
  user_->BandwidthUsed = 77;
  user_->BandwidthCycle = TL_Month;
  // A date kept as a double of days cannot resolve single 100 ns units, so a time between seconds
  // might not come back as the same number.
  int64_t stored = 133'000'000'000'000'000;  // a whole second in 2022
  {
    CAutoCsLock fields(&user_->Lock);
    user_->LastWriteAccess = DateFromStoredTime(stored);
    // Cleared so that the last check proves GetStats itself stamps the access date.
    user_->AccessDate = {};
  }
  Answer answer = GetStats(SessionRequest(sid));
  ASSERT_EQ(answer.header_status, 0u) << answer.text;
  EXPECT_EQ(answer.text,
            "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n  <version>1</version>\r\n"
            "  <status>0</status>\r\n  <tb>5000</tb>\r\n  <ub>1200</ub>\r\n  <bwl>-1</bwl>\r\n"
            "  <ubw>77</ubw>\r\n  <bwlr>" + std::to_string(TL_Month) + "</bwlr>\r\n  <lwd>" +
            std::to_string(stored) + "</lwd>\r\n  <deviceid>dev-1</deviceid>\r\n</payload>");
  EXPECT_NE(FieldOf(user_, &CUser::AccessDate).value, 0.0);
}

TEST_F(FileHostTest, GetStatsRefusals) {
  std::string sid = LogIn();
  // Not zero, so a refused answer that gave away the real figures would fail the loop below.
  user_->StorageUsed = 10;
  // Used at the very end, where a successful answer has to turn this date into an lwd of 0.
  SetField(user_, &CUser::LastWriteAccess,
           platform::OleDate{0, platform::OleDate::Status::kInvalid});
  // The deviceid is echoed once the request was decoded.
  struct Case {
    const char* name;
    std::string user_id;
    Bytes frame;
    uint32_t status;
    const char* device_id;
  } cases[] = {
      {"unknown user", "nobody", SessionRequest(sid), 101, ""},
      {"wrong user name", kUserId, SessionRequest(sid, "alicE"), 102, "dev-1"},
      {"wrong sid", kUserId, RequestFrame(RequestXml("alice", "other"), sid), 107, "dev-1"},
      {"no sid element", kUserId, RequestFrame("<payload><user>alice</user></payload>", sid), 107, ""},
      {"not XML", kUserId, RequestFrame("<payload>", sid), 107, ""},
      {"short frame", kUserId, Bytes{'z', 'a', 'v', 'p', 0, 0, 0, 0, 200, 0, 0}, 107, ""},
  };
  for (const Case& c : cases) {
    Answer answer = GetStats(c.frame, c.user_id);
    EXPECT_EQ(answer.header_status, c.status) << c.name;
    // A refusal still carries every figure, each as 0.
    for (const char* figure : {"tb", "ub", "bwl", "ubw", "bwlr", "lwd"}) {
      EXPECT_EQ(answer[figure], "0") << c.name << " " << figure;
    }
    EXPECT_EQ(answer["deviceid"], c.device_id) << c.name;
  }
  // After Logout the user has no session key: 107 with the host key.
  ASSERT_EQ(Logout(kAddress, SessionRequest(sid)).header_status, 0u);
  EXPECT_EQ(GetStats(SessionRequest(sid)).header_status, 107u);
  // A session from another address is not re-checked.
  sid = LogIn(kOtherAddress);
  Answer answer = GetStats(SessionRequest(sid));
  EXPECT_EQ(answer.header_status, 0u);
  EXPECT_EQ(answer["lwd"], "0");  // a date no FILETIME holds
}

TEST_F(FileHostTest, GetStatsOfAUserThatNeverWroteSaysLwd0BeforeAndAfterARestart) {
  std::string sid = LogIn();
  EXPECT_EQ(GetStats(SessionRequest(sid))["lwd"], "0");
  // Loaded again without a statistics row, then with the row a save wrote.
  for (bool saved : {false, true}) {
    // The first round restarts with no statistics row stored, the second after SaveUserStats has
    // written one for a date never set.
    SetField(user_, &CUser::LastWriteAccess, platform::OleDate{});  // as a new user holds it
    user_->StatsDirty = saved;
    if (saved) {
      ASSERT_TRUE(master_->SaveUserStats(user_.get()).ok());
    }
    ComPtr<CZAVMaster> restarted = Restart();
    ComPtr<IUser> loaded;
    ASSERT_EQ(restarted->GetUserAtIndex(0, &loaded), S_OK);
    ASSERT_NE(loaded, nullptr);
    // The session and host_ belong to the running master, so the date the restarted one loaded is
    // copied back into its user and reported through the usual request.
    SetField(user_, &CUser::LastWriteAccess,
             FieldOf(static_cast<CUser*>(loaded.get()), &CUser::LastWriteAccess));
    EXPECT_EQ(GetStats(SessionRequest(sid))["lwd"], "0") << saved;
  }
}

TEST_F(FileHostTest, RequestTextsPastTheirBoundsAreRefusedUnread) {
  std::string sid = LogIn();
  master_->MaxRequestTextBytes = 1024;  // 511 characters and the NUL
  master_->MaxRequestXmlNodes = 11;     // 6 elements and their 5 texts, as RequestXml makes them
  // Fills the request to exactly 511 characters. With the NUL that is 512 code units, or 1,024
  // bytes, the bound itself; one more "d" goes past it.
  std::string padding(511 - RequestXml("alice", sid, "<deviceid></deviceid>").size(), 'd');
  struct Case {
    const char* name;
    std::string extra;
    uint32_t status;
  } cases[] = {
      {"at both bounds", "<deviceid>" + padding + "</deviceid>", 0},
      {"one character past the text bound", "<deviceid>" + padding + "d</deviceid>", 107},
      {"one node past the node bound", "<deviceid>dev-1</deviceid><x/>", 107},
  };
  for (const Case& c : cases) {
    Answer answer = GetStats(RequestFrame(RequestXml("alice", sid, c.extra), sid));
    EXPECT_EQ(answer.header_status, c.status) << c.name;
    // A request over a bound is refused before its elements are read, so there is no device id to
    // echo.
    EXPECT_EQ(answer["deviceid"], c.status == 0 ? padding : "") << c.name;
  }
  // A Login array is its enciphered text.
  master_->MaxRequestTextBytes = 4096;
  // The device id alone takes 2048 * 2 = 4,096 bytes, so the rest of the XML pushes the text past
  // the bound.
  EXPECT_EQ(Login(kAddress, LoginXml("alice", "secret", "", "<deviceid>" + std::string(2048, 'd') + "</deviceid>"),
                  "secret")
                .header_status,
            104u);
  EXPECT_EQ(FieldOf(user_, &CUser::SessionId), sid);
}

TEST_F(FileHostTest, BeforeTheHostKeyExistsAnswersGoOutClear) {
  master_->SetHostKey("");
  ByteArray response;
  host_.GetStats("nobody", 1, SessionRequest("x"), &response);
  EXPECT_EQ(ReadAnswer(response, "").header_status, 101u);
  // The payload is enciphered correctly under the usual host id, but the host has no key to
  // decipher it with: 104, answered in clear.
  host_.Login(kAddress, "h", kUserId, 1, LoginRequest(LoginXml("alice", "secret"), "secret"),
              &response);
  EXPECT_EQ(ReadAnswer(response, "").header_status, 104u);
  EXPECT_TRUE(FieldOf(user_, &CUser::SessionId).empty());
}

TEST_F(FileHostTest, ClientPathsAndVersionIdsStayBelowTheStorageRoot) {
  std::string sid = LogIn();
  SetField(user_, &CUser::StorageFolder, "/srv/store");
  Bytes frame = RequestFrame(RequestXml("alice", sid), sid);
  {
    FileHostRequest request(master_, "Test", kUserId, 1, frame);
    ASSERT_TRUE(request.Begin(PauseTest::kNone));
    // The leading separator is dropped, the others become "/", and the one at the end is kept.
    EXPECT_EQ(request.PathBelowRoot("\\a\\b", true), "a/b/");
    EXPECT_TRUE(request.CheckVersionId("v1"));
    EXPECT_EQ(request.status(), 0u);
    // Goes down one folder and up two, which ends above the root. The refusal also sets the
    // request's status, so the method need not do it.
    EXPECT_EQ(request.PathBelowRoot("a\\..\\..\\x", true), std::nullopt);
    EXPECT_EQ(request.status(), 107u);
  }
  {
    // A new request, because the refusal above left the previous one at 107.
    FileHostRequest request(master_, "Test", kUserId, 1, frame);
    ASSERT_TRUE(request.Begin(PauseTest::kNone));
    EXPECT_FALSE(request.CheckVersionId("../v1"));
    EXPECT_EQ(request.status(), 107u);
  }
  {
    // Nor has a user whose storage folder is relative (kept from before they
    // had to be absolute): it would lie below the working directory.
    SetField(user_, &CUser::StorageFolder, "srv/store");
    FileHostRequest request(master_, "Test", kUserId, 1, frame);
    ASSERT_TRUE(request.Begin(PauseTest::kNone));
    EXPECT_EQ(request.PathBelowRoot("a", true), std::nullopt);
    // Root refuses a relative storage folder just as PathBelowRoot does, so neither way leads to a
    // path.
    EXPECT_EQ(request.Root(true), nullptr);
    EXPECT_EQ(request.status(), 107u);
    SetField(user_, &CUser::StorageFolder, "/srv/store");
  }
  // A sync user without a sync group has no root of its own.
  user_->UserType = UT_Sync;
  FileHostRequest request(master_, "Test", kUserId, 1, frame);
  ASSERT_TRUE(request.Begin(PauseTest::kNone));
  EXPECT_EQ(request.PathBelowRoot("a", true), std::nullopt);
  EXPECT_EQ(request.status(), 107u);
  SetField(user_, &CUser::SyncGroupId, "group-1");
  FileHostRequest grouped(master_, "Test", kUserId, 1, frame);
  ASSERT_TRUE(grouped.Begin(PauseTest::kNone));
  // With a group the empty path is valid and means the root itself; "" is a result, while
  // std::nullopt is the refusal.
  EXPECT_EQ(grouped.PathBelowRoot("", true), "");
  EXPECT_EQ(grouped.status(), 0u);
}

TEST_F(FileHostTest, TheUserAddedLastWinsASharedId) {
  // Same id and name, different password. A login chained from "other" deciphers only if the host
  // picked the twin; with the first user it would be answered 104.
  ComPtr<CUser> twin = AddUser(kUserId, "alice", "other");
  Answer answer = Login(kAddress, LoginXml("alice", "other"), "other");
  EXPECT_EQ(answer.header_status, 0u);
  EXPECT_FALSE(FieldOf(twin, &CUser::SessionId).empty());
  EXPECT_TRUE(FieldOf(user_, &CUser::SessionId).empty());
}

// --- Offline and the IP filter ---

TEST_F(FileHostTest, OfflineReportsTheCancelRequest) {
  VARIANT_BOOL offline = VARIANT_TRUE;
  // The master's own Offline flag has no say: set alone it reports false, and CancelRequested
  // alone reports true.
  master_->Offline = true;
  host_.get_Offline(&offline);
  EXPECT_EQ(offline, VARIANT_FALSE);
  master_->CancelRequested = true;
  master_->Offline = false;
  host_.get_Offline(&offline);
  EXPECT_EQ(offline, VARIANT_TRUE);
}

TEST_F(FileHostTest, IPAddressFilter) {
  auto blocked = [&](const std::string& address) {
    VARIANT_BOOL result = 0;
    EXPECT_EQ(host_.IsIPAddressBlocked(address, &result), S_OK);
    // Compares with VARIANT_TRUE, which is -1, so a plain 1 would not count as blocked.
    return result == VARIANT_TRUE;
  };
  auto add = [&](IPFilterType type, uint64_t start, uint64_t end) {
    CAutoCsLock hold(&master_->IPFilterLock);
    IPRangeList& list = type == IPF_WhiteList ? master_->IPWhiteList : master_->IPBlackList;
    list.Add(IPRangeFilter{"", "", start, end, 0});
  };
  // With both lists empty, nothing is blocked and nothing recorded.
  EXPECT_FALSE(blocked("10.0.0.1"));
  EXPECT_TRUE(RecordedEvents().empty());

  add(IPF_BlackList, 0x0A000000, 0x0A0000FF);  // 10.0.0.0 - 10.0.0.255
  EXPECT_TRUE(blocked("10.0.0.255"));
  EXPECT_TRUE(blocked("10.0.0.0"));
  EXPECT_FALSE(blocked("10.0.1.0"));
  // The address counts as 0, which lies outside the blocked range, so it passes.
  EXPECT_FALSE(blocked("10.0.0"));  // fewer than four parts: 0
  EXPECT_EQ(RecordedEvents(), (std::vector<int64_t>{ENID_IPAddressBlocked, ENID_IPAddressBlocked}));

  // An allowed list decides alone.
  add(IPF_WhiteList, 0xC0A80100, 0xC0A801FF);  // 192.168.1.0 - 192.168.1.255
  EXPECT_FALSE(blocked("192.168.1.20"));
  // On neither list, but once the allowed list has an entry, whatever is missing from it is
  // blocked.
  EXPECT_TRUE(blocked("172.16.0.1"));
  EXPECT_FALSE(blocked("192.168.1.255"));
  add(IPF_WhiteList, 0x0A000000, 0x0A0000FF);
  // Now on both lists, and the allowed one wins.
  EXPECT_FALSE(blocked("10.0.0.5"));
}

// --- Concurrency ---

TEST_F(FileHostTest, ConcurrentLoginsAndLogoutsKeepTheSessionWhole) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CFileHost host(master_);
      // Even threads share one address and odd ones the other. Threads at the same address can
      // share a session, while those at the other are refused as long as it is open.
      std::string address = "10.0.0." + std::to_string(t % 2);
      Bytes login = LoginRequest(LoginXml("alice", "secret"), "secret");
      for (int round = 0; round < kRounds; ++round) {
        ByteArray response;
        host.Login(address, "h", kUserId, 1, login, &response);
        Answer answer = ReadAnswer(response, kHostId);
        if (answer.header_status == 0) {
          std::string sid = answer["sessionid"];
          // The answers of these two calls are not checked: another thread at this address may
          // have closed the shared session in between.
          host.GetStats(kUserId, 1, RequestFrame(RequestXml("alice", sid), sid), &response);
          host.Logout(address, "h", kUserId, 1, RequestFrame(RequestXml("alice", sid), sid),
                      &response);
        } else {
          // A session held from the other address is the only refusal the race may cause.
          EXPECT_EQ(answer.header_status, 106u);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Held over all the reads, so the three fields are seen at one moment.
  std::lock_guard<platform::CriticalSection> fields(user_->Lock);
  // The rule the session keeps: id, key and address are set together and cleared together.
  EXPECT_EQ(FieldOf(user_, &CUser::SessionId).empty(), FieldOf(user_, &CUser::SessionKey).empty());
  EXPECT_EQ(FieldOf(user_, &CUser::SessionId).empty(),
            FieldOf(user_, &CUser::SessionIPAddress).empty());
}

}  // namespace

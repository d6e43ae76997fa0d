// Bad-input test: the built program on a private dbus-daemon, every IFileHost
// method sent random, truncated and forged requests from many clients at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filehost/escape_xml_text.h"
#include "filehost/file_host_status.h"
#include "interfaces/zav_serve_lib.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"
#include "testing/running_host.h"

namespace {

using testing_bus::BusAdmin;
using testing_frames::Answer;
using testing_frames::BusFileHostClient;
using testing_frames::ClientSession;
using testing_frames::FileHostConnection;
using testing_frames::PayloadXml;
using testing_frames::RawReply;
using testing_frames::RequestFrame;
using Bytes = std::vector<uint8_t>;

constexpr int kClients = 16;

// What a call must be answered with: a status, or one of these.
constexpr int64_t kAnyFailure = -1;
constexpr int64_t kAnyStatus = -2;  // inputs the host may take, such as a piece index it never wrote

struct BadCall {
  std::string what;  // for the failure message
  const char* member;
  std::string user_id;
  int32_t version = 1;
  Bytes payload;
  int64_t expected = kAnyFailure;
  std::string ip_address = "127.0.0.1";
};

// The members that carry a request frame; Login carries its enciphered payload.
constexpr const char* kFrameMembers[] = {
    "Logout",        "GetStats",      "UploadPiece",  "UploadFinalize", "DownloadInitialize",
    "DownloadPiece", "DeleteFile",    "DeleteFolder", "RenameFile",     "RenameFolder",
    "GetFileInfo",   "GetFolderInfo", "SyncDatabase"};

// Client paths that would name something outside the storage root, as
// clients of several systems might spell them; each escape would land in the
// throw-away root.
const char* const kEscapingPaths[] = {
    "..",
    ".",
    "..\\..\\escape",
    "..\\",
    "a\\..\\..\\..\\escape",
    "\\..\\..\\escape",
    "/etc/passwd",
    "a/../../escape",
    "C:\\Windows\\System32",
    "\\\\server\\share\\escape",
    "\\\\?\\C:\\escape",
    "a\\\\b",
    "CON",
    "nul.txt",
    "aux .log",
    "COM1\\x",
    "lpt9",
    "a:b",
    "a|b*",
    "x\x01y",
};

// Version ids that are not one plain path component.
const char* const kBadVersionIds[] = {"",        ".",   "..", "..\\..\\escape", "../../escape", "a/b", "CON",
                                      "nul.dat", "x:y", "*"};

// The members whose frame goes on after its text with the gap and a trailing block.
bool ReadsTrailingBlock(std::string_view member) {
  return member == "UploadPiece" || member == "UploadFinalize" || member == "DownloadInitialize";
}

uint32_t Le32(const Bytes& frame, size_t at) {
  return uint32_t{frame[at]} | uint32_t{frame[at + 1]} << 8 | uint32_t{frame[at + 2]} << 16 |
         uint32_t{frame[at + 3]} << 24;
}

void PutLe32(Bytes* frame, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*frame)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes RandomBytes(size_t size, std::mt19937& random) {
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// What is wrong with an answer; empty when it is one whole frame (a piece
// answer may go on with the piece's bytes) whose text, read under `key`,
// ends in its NUL and carries the header's status.
std::string FrameFault(const RawReply& reply, std::string_view key, bool piece_answer) {
  const Bytes& frame = reply.frame;
  if (!reply.written) return "no answer written";
  if (frame.size() < 12 || !std::equal(frame.begin(), frame.begin() + 4, "zavp")) return "no frame header";
  uint32_t status = Le32(frame, 4);
  uint32_t n = Le32(frame, 8);
  if (n < 2 || n % 2 != 0 || n > frame.size() - 12) {
    return "text length " + std::to_string(n) + " in a frame of " + std::to_string(frame.size());
  }
  if (!piece_answer && frame.size() != 12 + n)
    return std::to_string(frame.size() - 12 - n) + " bytes after the text";
  auto plain = [&](size_t i) {
    return key.empty() ? frame[12 + i] : frame[12 + i] ^ uint8_t(key[i % key.size()]);
  };
  if (plain(n - 2) != 0 || plain(n - 1) != 0) return "text without its NUL";
  Answer answer = testing_frames::ReadAnswer(frame, key);
  // A piece that cannot be read turns only the header's status.
  uint32_t text_status = piece_answer && status == kStatusPieceUnreadable ? 0 : status;
  if (answer["status"] != std::to_string(text_status)) {
    return "header status " + std::to_string(status) + ", text " + answer.text.substr(0, 300);
  }
  return {};
}

class ZavserveBadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_id_ = host_.StartRegistered();
    ASSERT_FALSE(host_id_.empty());
    BusAdmin admin(host_.admin());
    std::string storage = host_.root() + "/storage";
    alice_id_ = admin.AddUser({"alice", "ACT-A11CE", storage, UT_Archive, ""});
    group_id_ = admin.AddSyncGroup("team", storage);
    bob_id_ = admin.AddUser({"bob", "ACT-B0B", storage, UT_Sync, group_id_});
    // Carol never logs in: she has no session and no session key.
    carol_id_ = admin.AddUser({"carol", "ACT-CA201", storage, UT_Sync, group_id_});
    ASSERT_FALSE(alice_id_.empty() || group_id_.empty() || bob_id_.empty() || carol_id_.empty());
    alice_ = std::make_unique<FileHostConnection>(host_.address(), alice_id_);
    bob_ = std::make_unique<FileHostConnection>(host_.address(), bob_id_);
    for (const auto& [connection, name, code] :
         {std::tuple{alice_.get(), "alice", "ACT-A11CE"}, std::tuple{bob_.get(), "bob", "ACT-B0B"}}) {
      Answer login = connection->client.Login(host_id_, name, Password(name), code);
      ASSERT_EQ(login.header_status, 0u) << connection->client.bus_error() << login.text;
    }
    // Each has a file to download and one whose pieces the numbers go to.
    for (FileHostConnection* connection : {alice_.get(), bob_.get()}) {
      for (const char* name : {"known.bin", "scratch.bin"}) {
        Answer done = connection->client.Upload(name, kKnownBytes, 1000);
        ASSERT_EQ(done.header_status, 0u) << done.text;
        fids_[{connection->client.user_id(), name}] = done["fid"];
      }
    }
  }

  static std::string Password(const std::string& name) { return name + "'s secret"; }

  // The key the host answers `call` with: the named user's session key, the
  // host key for Login, for a wrong version and for anyone without a session.
  std::string AnswerKey(const BadCall& call) const {
    // The version is checked before the user is looked up.
    if (std::string_view(call.member) != "Login" && call.version == 1) {
      if (call.user_id == alice_id_) return alice_->client.session().key;
      if (call.user_id == bob_id_) return bob_->client.session().key;
    }
    return host_id_;
  }

  // What is wrong with the host's answer to `call`; empty when it is right.
  std::string Fault(BusFileHostClient& client, const BadCall& call) const {
    std::optional<RawReply> reply =
        client.Call(call.member, call.user_id, call.version, call.payload, call.ip_address);
    if (!reply) return "bus error " + client.bus_error();
    std::string fault = FrameFault(*reply, AnswerKey(call), std::string_view(call.member) == "DownloadPiece");
    if (!fault.empty()) return fault;
    uint32_t status = Le32(reply->frame, 4);
    if (call.expected == kAnyFailure && status == 0) return "answered 0";
    if (call.expected >= 0 && status != call.expected) {
      return "status " + std::to_string(status) + ", expected " + std::to_string(call.expected);
    }
    return {};
  }

  // A request of the logged-in `owner` with `elements` and, where the member
  // reads one, the gap and `trailing` bytes, as its client sends it.
  static Bytes Frame(const FileHostConnection& owner, const char* member, const std::string& elements,
                     const Bytes& trailing = {}) {
    const ClientSession& session = owner.client.session();
    return RequestFrame(PayloadXml(session, elements), session.key, trailing, ReadsTrailingBlock(member));
  }

  // Alice's well-formed request for each member, the ones that change
  // anything naming what is not there.
  std::vector<std::pair<const char*, Bytes>> ValidRequests() const {
    const ClientSession& session = alice_->client.session();
    const std::string& known = fids_.at({alice_id_, "known.bin"});
    const std::string& scratch = fids_.at({alice_id_, "scratch.bin"});
    Bytes piece(100, 0x5A);
    return {
        {"Login", testing_frames::LoginPayload(host_id_, "alice", Password("alice"), "")},
        {"Logout", Frame(*alice_, "Logout", "")},
        {"GetStats", Frame(*alice_, "GetStats", "")},
        {"UploadPiece", testing_frames::UploadPieceFrame(session, "fresh.bin", "", 0, piece)},
        {"UploadFinalize", testing_frames::UploadFinalizeFrame(session, "scratch.bin", scratch, 1000, 1)},
        {"DownloadInitialize", testing_frames::DownloadInitializeFrame(session, "known.bin", "c")},
        {"DownloadPiece", testing_frames::DownloadPieceFrame(session, "known.bin", known, 0)},
        {"DeleteFile", Frame(*alice_, "DeleteFile", "<file>ghost.bin</file>")},
        {"DeleteFolder", Frame(*alice_, "DeleteFolder", "<folder>ghost folder</folder>")},
        {"RenameFile", Frame(*alice_, "RenameFile", "<file>ghost.bin</file><newfile>ghost 2.bin</newfile>")},
        {"RenameFolder",
         Frame(*alice_, "RenameFolder", "<folder>ghost folder</folder><newfolder>ghost 2</newfolder>")},
        {"GetFileInfo", Frame(*alice_, "GetFileInfo", "<folder></folder><index>0</index>")},
        {"GetFolderInfo", Frame(*alice_, "GetFolderInfo", "<folder></folder><index>0</index>")},
        {"SyncDatabase", Frame(*alice_, "SyncDatabase", "<ack></ack><sync>1</sync>")},
    };
  }

  // Alice's valid requests spoiled: wrong versions, user ids that are not
  // hers, cut short, with forged headers, and random bytes in their place.
  void AddSpoiledRequests(std::vector<BadCall>* calls) const {
    std::mt19937 random(20261216);
    std::string other_case = alice_id_;
    for (char& c : other_case) {
      auto byte = static_cast<unsigned char>(c);
      c = static_cast<char>(std::islower(byte) ? std::toupper(byte) : std::tolower(byte));
    }
    const std::string unknown_ids[] = {
        "",         "no such user",          "{00000000-0000-0000-0000-000000000000}",
        other_case, alice_id_ + " ",         "..\\..\\etc",
        "%s%n%s%n", std::string(100000, 'u')};
    for (const auto& [name, valid] : ValidRequests()) {
      const char* member = name;  // clang 14 lambdas cannot capture a structured binding
      bool login = std::string_view(member) == "Login";
      auto add = [&](const std::string& what, std::string user_id, int32_t version, Bytes payload,
                     int64_t expected) {
        calls->push_back(
            {member + (" " + what), member, std::move(user_id), version, std::move(payload), expected});
      };
      for (int32_t version : {0, 2, -1, INT32_MIN, INT32_MAX}) {
        add("version " + std::to_string(version), alice_id_, version, valid, kStatusBadVersion);
      }
      for (const std::string& id : unknown_ids) {
        if (id != alice_id_) add("user id '" + id.substr(0, 40) + "'", id, 1, valid, kStatusNoUser);
      }
      add("under bob's id", bob_id_, 1, valid, kAnyFailure);
      add("under carol's id", carol_id_, 1, valid, kAnyFailure);
      uint32_t bad_text = login ? kStatusBadLoginRequest : kStatusBadRequest;
      // Cut inside the text: every cut of the header and of the text's end,
      // a sample between.
      size_t text_end = login ? valid.size() : 12 + Le32(valid, 8);
      for (size_t cut = 0; cut < text_end; ++cut) {
        // A Login payload is whole 32-byte blocks of text and padding; one
        // shorter by two blocks has surely lost its end.
        if (login && cut % 32 == 0 && cut + 64 > valid.size()) continue;
        if (cut >= 16 && cut % 7 != 0 && cut + 4 < text_end) continue;
        add("cut to " + std::to_string(cut), alice_id_, 1, Bytes(valid.begin(), valid.begin() + cut),
            bad_text);
      }
      if (!login) {
        uint32_t n = Le32(valid, 8);
        for (uint32_t length :
             {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFF0u, uint32_t(valid.size() - 11), 0u, 2u, n - 1, n - 2}) {
          Bytes forged = valid;
          PutLe32(&forged, 8, length);
          add("text length " + std::to_string(length), alice_id_, 1, forged, bad_text);
        }
        for (uint32_t status : {1u, 500u, 0xFFFFFFFFu}) {
          Bytes forged = valid;
          PutLe32(&forged, 4, status);
          add("request status " + std::to_string(status), alice_id_, 1, forged, bad_text);
        }
        for (const char* magic : {"zavq", "ZAVP", "\0avp"}) {
          Bytes forged = valid;
          std::copy(magic, magic + 4, forged.begin());
          add("magic", alice_id_, 1, forged, bad_text);
        }
      }
      for (size_t size : {0, 1, 4, 11, 12, 13, 31, 32, 64, 333, 4096, 1 << 16}) {
        add("random " + std::to_string(size), alice_id_, 1, RandomBytes(size, random), bad_text);
        if (login || size < 12) continue;
        // A header that fits, around random text.
        Bytes framed = RandomBytes(size, random);
        std::copy_n("zavp", 4, framed.begin());
        PutLe32(&framed, 4, 0);
        PutLe32(&framed, 8, static_cast<uint32_t>(size - 12));
        add("random text " + std::to_string(size), alice_id_, 1, framed, bad_text);
      }
    }
    // Alice's own Login from other addresses while her session is open.
    const Bytes login = ValidRequests().front().second;
    for (const std::string& address :
         std::vector<std::string>{"", "999.1.1.1", "::1", "127.0.0.2; rm -rf /", std::string(10000, '1')}) {
      calls->push_back({"Login from '" + address.substr(0, 20) + "'", "Login", alice_id_, 1, login,
                        kStatusSessionElsewhere, address});
    }
  }

  // Requests of a logged-in user whose names leave the storage root, whose
  // version ids are not plain, whose numbers are out of range, and whose
  // texts are not the XML asked for.
  void AddForgedRequests(const FileHostConnection& owner, std::vector<BadCall>* calls) const {
    const std::string& id = owner.client.user_id();
    const std::string known = fids_.at({id, "known.bin"});
    const std::string scratch = fids_.at({id, "scratch.bin"});
    const std::string who = id == alice_id_ ? "alice " : "bob ";
    auto add = [&](const char* member, const std::string& elements, int64_t expected,
                   const Bytes& trailing = {}) {
      calls->push_back({who + member + " " + elements.substr(0, 120), member, id, 1,
                        Frame(owner, member, elements, trailing), expected});
    };
    auto block = [&](const std::string& xml) {
      return testing_frames::XmlBlock(xml, owner.client.session().key);
    };
    for (const char* raw : kEscapingPaths) {
      std::string path = EscapeXmlText(raw);
      add("UploadPiece", "<file>" + path + "</file><fid></fid><index>0</index>", kStatusBadRequest,
          Bytes(10, 1));
      add("UploadFinalize",
          "<file>" + path + "</file><fid></fid><fsize>0</fsize><totalpieces>0</totalpieces>",
          kStatusBadRequest);
      add("DownloadInitialize", "<file>" + path + "</file><clientname>c</clientname>", kStatusBadRequest);
      add("DownloadPiece", "<file>" + path + "</file><fid>" + known + "</fid><index>0</index>",
          kStatusBadRequest);
      add("DeleteFile", "<file>" + path + "</file>", kStatusBadRequest);
      add("DeleteFolder", "<folder>" + path + "</folder>", kStatusBadRequest);
      add("RenameFile", "<file>" + path + "</file><newfile>ghost.bin</newfile>", kStatusBadRequest);
      add("RenameFile", "<file>known.bin</file><newfile>" + path + "</newfile>", kStatusBadRequest);
      add("RenameFolder", "<folder>" + path + "</folder><newfolder>ghost</newfolder>", kStatusBadRequest);
      add("RenameFolder", "<folder>ghost</folder><newfolder>" + path + "</newfolder>", kStatusBadRequest);
      add("GetFileInfo", "<folder>" + path + "</folder><index>0</index>", kStatusBadRequest);
      add("GetFolderInfo", "<folder>" + path + "</folder><index>0</index>", kStatusBadRequest);
    }
    for (const char* raw : kBadVersionIds) {
      std::string fid = EscapeXmlText(raw);
      add("DownloadPiece", "<file>known.bin</file><fid>" + fid + "</fid><index>0</index>", kStatusBadRequest);
      add("UploadPiece", "<file>scratch.bin</file><fid>" + fid + "</fid><index>1</index>", kStatusBadRequest,
          Bytes(10, 1));
      add("UploadFinalize",
          "<file>scratch.bin</file><fid>" + fid + "</fid><fsize>10</fsize><totalpieces>1</totalpieces>",
          kStatusBadRequest);
      // A sync user names the version in the trailing block (an empty id finds none).
      if (id == bob_id_ && !fid.empty()) {
        add("DownloadInitialize", "<file>known.bin</file><clientname>c</clientname>", kStatusBadRequest,
            block("<version><fid>" + fid + "</fid></version>"));
      }
    }
    const char* const huge[] = {"-1", "-9223372036854775808", "9223372036854775807",
                                "99999999999999999999999", "-99999999999999999999999"};
    for (const char* number : huge) {
      std::string n = number;
      add("DownloadPiece", "<file>known.bin</file><fid>" + known + "</fid><index>" + n + "</index>",
          kStatusPieceUnreadable);
      add("UploadFinalize",
          "<file>known.bin</file><fid>" + known + "</fid><fsize>" + n +
              "</fsize><totalpieces>1</totalpieces>",
          kStatusPiecesMismatch);
      add("UploadFinalize",
          "<file>known.bin</file><fid>" + known + "</fid><fsize>1000</fsize><totalpieces>" + n +
              "</totalpieces>",
          kStatusPiecesMismatch);
      add("UploadPiece", "<file>scratch.bin</file><fid>" + scratch + "</fid><index>" + n + "</index>",
          kAnyStatus, Bytes(10, 2));
      add("GetFileInfo", "<folder></folder><index>" + n + "</index>", kAnyStatus);
      add("GetFolderInfo", "<folder></folder><index>" + n + "</index>", kAnyStatus);
      add("SyncDatabase", "<ack></ack><sync>" + n + "</sync>", kAnyStatus);
    }
    add("DownloadPiece", "<file>known.bin</file><fid>" + known + "</fid><index>1</index>",
        kStatusPieceUnreadable);
    for (const std::string& ack :
         std::vector<std::string>{"'; DROP TABLE x; --", "\"", "%s%s%n", std::string(100000, 'k')}) {
      add("SyncDatabase", "<ack>" + EscapeXmlText(ack) + "</ack><sync>1</sync><forceresync>1</forceresync>",
          kAnyStatus);
    }
    // Texts that are not the request's XML, behind the right session.
    const std::string session = "<version>1</version><host>h</host><user>" +
                                owner.client.session().user_name + "</user><sid>" +
                                owner.client.session().session_id + "</sid>";
    const std::string long_name(1 << 16, 'a');
    const std::string ghosts =
        "<file>ghost.bin</file><folder>ghost folder</folder><newfile>g.bin</newfile><newfolder>g</newfolder>";
    for (const char* member : kFrameMembers) {
      if (std::string_view(member) == "Logout") continue;  // a right session ends it
      auto add_text = [&](const std::string& what, const std::string& text, int64_t expected) {
        calls->push_back({who + member + " " + what, member, id, 1,
                          RequestFrame(text, owner.client.session().key, {}, ReadsTrailingBlock(member)),
                          expected});
      };
      add_text("not XML", "not XML at all", kStatusBadRequest);
      add_text(
          "unclosed nesting",
          "<payload>" + session +
              [] {
                std::string open;
                for (int i = 0; i < 50000; ++i) open += "<a>";
                return open;
              }(),
          kStatusBadRequest);
      // Each names what is not there: a request without a folder would name the whole storage root.
      add_text("other root", "<other>" + session + ghosts + "</other>", kAnyStatus);
      add_text(
          "entity expansion",
          "<!DOCTYPE payload [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
          "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
          "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
          "<payload>" +
              session + "<deviceid>&i;</deviceid>" + ghosts + "</payload>",
          kAnyStatus);
      add_text("long names",
               "<payload>" + session + "<file>" + long_name + "</file><folder>" + long_name +
                   "</folder><newfile>x</newfile><newfolder>y</newfolder></payload>",
               kAnyStatus);
    }
  }

  // Every file and folder below the root that the host has no business
  // changing, with each file's size (-1 for a folder): all but the data
  // folder, the users' storage roots and the program's output.
  std::map<std::string, int64_t> EntriesOutsideStorage() const {
    const std::string allowed[] = {"data/", "storage/" + alice_id_ + "/", "storage/" + group_id_ + "/",
                                   "server.out"};
    std::map<std::string, int64_t> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(host_.root(), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::string relative = std::filesystem::relative(it->path(), host_.root()).string();
      bool is_folder = it->is_directory() && !it->is_symlink();
      if (std::any_of(std::begin(allowed), std::end(allowed), [&](const std::string& place) {
            return (relative + (is_folder ? "/" : "")).starts_with(place);
          })) {
        if (is_folder) it.disable_recursion_pending();
        continue;
      }
      entries[relative] = is_folder ? -1 : static_cast<int64_t>(it->is_regular_file() ? it->file_size() : -2);
    }
    EXPECT_FALSE(error) << error.message();
    return entries;
  }

  RunningHost host_{ZAVSERVE_PROGRAM};
  std::string host_id_;
  std::string alice_id_, bob_id_, carol_id_, group_id_;
  std::unique_ptr<FileHostConnection> alice_, bob_;
  std::map<std::pair<std::string, std::string>, std::string> fids_;  // (user id, file) to version id
  static inline const std::string kKnownBytes = std::string(1000, 'K');
};

// The IFileHost methods the running program offers, read from its introspection.
std::set<std::string> OfferedMethods(sd_bus* bus, const std::string& path) {
  testing_bus::BusReply reply =
      testing_bus::CallMethod(bus, path, "org.freedesktop.DBus.Introspectable", "Introspect", "");
  const char* xml = nullptr;
  if (!reply || sd_bus_message_read_basic(reply.get(), 's', &xml) < 0) return {};
  std::string text = xml;
  size_t start = text.find(std::string("<interface name=\"") + testing_bus::kFileHostInterface + "\"");
  size_t end = text.find("</interface>", start);
  std::set<std::string> methods;
  const std::string open = "<method name=\"";
  for (size_t at = text.find(open, start); at < end; at = text.find(open, at)) {
    at += open.size();
    methods.insert(text.substr(at, text.find('"', at) - at));
  }
  return methods;
}

TEST_F(ZavserveBadInputTest, EveryMethodAnswersBadRequestsWithAFrameAndNothingLeavesTheStorageRoots) {
  std::vector<BadCall> calls;
  AddSpoiledRequests(&calls);
  AddForgedRequests(*alice_, &calls);
  AddForgedRequests(*bob_, &calls);
  std::map<std::string, int64_t> before = EntriesOutsideStorage();

  // Every frame method has its bad calls; the two others are tried below.
  std::set<std::string> covered = {"get_Offline", "IsIPAddressBlocked"};
  for (const BadCall& call : calls) covered.insert(call.member);
  EXPECT_EQ(OfferedMethods(alice_->bus.get(), alice_->file_host), covered);

  std::atomic<size_t> next{0};
  std::vector<std::vector<std::string>> faults(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      FileHostConnection connection(host_.address(), "");
      if (connection.file_host.empty()) return faults[c].push_back("no FileHost object");
      for (size_t i; (i = next++) < calls.size();) {
        std::string fault = Fault(connection.client, calls[i]);
        if (!fault.empty()) faults[c].push_back(calls[i].what + ": " + fault);
      }
    });
  }
  // Meanwhile the methods without a frame: any text as an address, and
  // calls whose values do not fit the signature, which the bus refuses.
  {
    FileHostConnection connection(host_.address(), "");
    sd_bus* bus = connection.bus.get();
    const std::string& path = connection.file_host;
    for (const std::string& address :
         std::vector<std::string>{"", "999.999.999.999", "1.2.3", "1.2.3.4.5", "::1", "-1.-1.-1.-1", "%s%n",
                                  std::string(100000, '9')}) {
      auto blocked =
          testing_bus::ReadWritten<int>(testing_bus::CallMethod(bus, path, testing_bus::kFileHostInterface,
                                                                "IsIPAddressBlocked", "s", address.c_str()),
                                        'b');
      EXPECT_EQ(blocked, 0) << "'" << address.substr(0, 20) << "'";
    }
    EXPECT_EQ(testing_bus::GetValue<int>(bus, path, testing_bus::kFileHostInterface, "get_Offline", 'b'), 0);
    for (const char* member : {"Login", "GetStats", "UploadPiece"}) {
      testing_bus::BusReply refused =
          testing_bus::CallMethod(bus, path, testing_bus::kFileHostInterface, member, "s", "x");
      EXPECT_NE(refused.error().find("InvalidArgs"), std::string::npos) << member << ": " << refused.error();
    }
    EXPECT_FALSE(
        testing_bus::CallMethod(bus, path, testing_bus::kFileHostInterface, "IsIPAddressBlocked", "i", 1));
    EXPECT_FALSE(
        testing_bus::CallMethod(bus, path, testing_bus::kFileHostInterface, "get_Offline", "s", "x"));
  }
  for (std::thread& client : clients) client.join();
  size_t reported = 0;
  for (const std::vector<std::string>& list : faults) {
    for (const std::string& fault : list) {
      if (++reported <= 40) ADD_FAILURE() << fault;
    }
  }
  EXPECT_EQ(reported, 0u) << "of " << calls.size() << " calls";

  // The host still serves both users as before, and stops cleanly (a crash
  // would show as 128 + its signal).
  for (FileHostConnection* owner : {alice_.get(), bob_.get()}) {
    BusFileHostClient& client = owner->client;
    Answer stats = client.Request("GetStats", "");
    EXPECT_EQ(stats.header_status, 0u) << stats.text;
    EXPECT_EQ(stats["status"], "0");
    std::string bytes = "after the storm";
    Answer stored = client.Upload("after.txt", bytes, 4);
    EXPECT_EQ(stored.header_status, 0u) << stored.text;
    testing_frames::Download fresh = client.DownloadFile("after.txt", stored["fid"]);
    EXPECT_TRUE(fresh.complete) << fresh.initialize.text;
    EXPECT_EQ(fresh.bytes, bytes);
    testing_frames::Download known =
        client.DownloadFile("known.bin", fids_.at({client.user_id(), "known.bin"}));
    EXPECT_TRUE(known.complete) << known.initialize.text;
    EXPECT_TRUE(known.bytes == kKnownBytes);
  }
  EXPECT_EQ(EntriesOutsideStorage(), before);
  EXPECT_EQ(host_.Terminate(), 0);
}

}  // namespace

// BusFileHostClient: one client of the host's FileHost object over the bus,
// as the relay forwards a client's requests: Login enciphered, every other
// request a frame under the session key, answers read as the client reads
// them. Client paths are given as plain text; the client escapes them
// (link zav_filehost for the escaping).
#ifndef TESTING_BUS_FILE_HOST_CLIENT_H_
#define TESTING_BUS_FILE_HOST_CLIENT_H_

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filehost/escape_xml_text.h"
#include "testing/bus_calls.h"
#include "testing/file_host_frames.h"
#include "testing/login_request.h"
#include "testing/private_bus.h"
#include "testing/request_frame.h"

namespace testing_frames {

// XML character data as text (the five entities the host writes).
inline std::string XmlUnescaped(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The texts of every element `name` of an answer as they stand, in order.
inline std::vector<std::string> RawValues(std::string_view text, std::string_view name) {
  std::vector<std::string> values;
  std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    values.emplace_back(text.substr(at, end - at));
    at = end + close.size();
  }
  return values;
}

// The same, unescaped.
inline std::vector<std::string> AllValues(std::string_view text, std::string_view name) {
  std::vector<std::string> values = RawValues(text, name);
  for (std::string& value : values) value = XmlUnescaped(value);
  return values;
}

// One action of a SyncDatabase answer, its texts unescaped (a missing
// number reads as 0).
struct SyncActionRow {
  std::string source_name;
  std::string target_name;
  std::string fid;
  std::string sync_id;
  int action = 0;
  int64_t size = 0;
};

inline std::vector<SyncActionRow> SyncActionRows(const Answer& answer) {
  std::vector<SyncActionRow> rows;
  for (std::string& block : RawValues(answer.text, "file")) {
    SyncActionRow row;
    Answer part{0, std::move(block), {}};
    row.source_name = XmlUnescaped(part["sname"]);
    row.target_name = XmlUnescaped(part["tname"]);
    row.fid = XmlUnescaped(part["fid"]);
    row.sync_id = XmlUnescaped(part["syncid"]);
    row.action = std::atoi(part["action"].c_str());
    row.size = std::atoll(part["fsize"].c_str());
    rows.push_back(std::move(row));
  }
  return rows;
}

// A whole download: the DownloadInitialize answer, the bytes of every piece
// and whether every answer was 0.
struct Download {
  Answer initialize;
  std::string bytes;
  bool complete = false;
};

// A reply as it came back: whether the host wrote the answer array, and its bytes.
struct RawReply {
  bool written = false;
  std::vector<uint8_t> frame;
};

class BusFileHostClient {
 public:
  // `bus`: the client's connection; `file_host`: the path of a FileHost object.
  BusFileHostClient(sd_bus* bus, std::string file_host, std::string user_id)
      : bus_(bus), file_host_(std::move(file_host)), user_id_(std::move(user_id)) {}

  // Logs in as `name` (with the activation code `access_id` on the first
  // login); a 0 answer opens the session every later request uses.
  Answer Login(const std::string& host_id, const std::string& name, const std::string& password,
               const std::string& access_id = "", const std::string& ip_address = "127.0.0.1") {
    Answer answer = Read(
        Call("Login", user_id_, 1, LoginPayload(host_id, name, password, access_id), ip_address), host_id);
    session_ = {};
    if (answer.header_status == 0) {
      // The session key is the session id's ANSI bytes: a GUID is ASCII.
      std::string session_id = answer["sessionid"];
      session_ = {EscapeXmlText(name), session_id, session_id};
    }
    return answer;
  }

  // Closes the session; later requests are refused until the next Login.
  Answer Logout(const std::string& ip_address = "127.0.0.1") {
    return Read(Call("Logout", user_id_, 1, RequestFrame(PayloadXml(session_, ""), session_.key), ip_address),
                session_.key);
  }

  // Sends `frame` to the IFileHost method `member`; a failed call gives an
  // empty answer text and bus_error() says why.
  Answer Send(const char* member, const std::vector<uint8_t>& frame) {
    return Read(Call(member, user_id_, 1, frame), session_.key);
  }

  // Calls the IFileHost method `member` with the values as given (Login and
  // Logout with `ip_address` and a host name before them), whatever the
  // session; nullopt when the call failed on the bus, and bus_error() says why.
  std::optional<RawReply> Call(const char* member, const std::string& user_id, int32_t version,
                               std::span<const uint8_t> payload,
                               const std::string& ip_address = "127.0.0.1") {
    std::string_view name = member;
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, testing_bus::kServiceName, file_host_.c_str(),
                                           testing_bus::kFileHostInterface, member);
    if (r >= 0 && (name == "Login" || name == "Logout")) {
      r = sd_bus_message_append(call, "ss", ip_address.c_str(), "client-host");
    }
    if (r >= 0) r = sd_bus_message_append(call, "si", user_id.c_str(), version);
    if (r >= 0) r = sd_bus_message_append_array(call, 'y', payload.data(), payload.size());
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call(bus_, call, 0, &error, &reply);
    int written = 0;
    const void* frame = nullptr;
    size_t size = 0;
    if (r >= 0) r = sd_bus_message_read_basic(reply, 'b', &written);
    if (r >= 0) r = sd_bus_message_read_array(reply, 'y', &frame, &size);
    std::optional<RawReply> result;
    bus_error_.clear();
    bus_error_message_.clear();
    if (r >= 0) {
      const auto* bytes = static_cast<const uint8_t*>(frame);
      result = RawReply{written != 0, std::vector<uint8_t>(bytes, bytes + size)};
    } else {
      bus_error_ = error.name != nullptr ? error.name : "errno " + std::to_string(-r);
      if (error.message != nullptr) bus_error_message_ = error.message;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return result;
  }

  // A request of `elements` (XML text as it goes) without a trailing block.
  Answer Request(const char* member, const std::string& elements) {
    return Send(member, RequestFrame(PayloadXml(session_, elements), session_.key));
  }

  Answer UploadPiece(const std::string& file, const std::string& fid, int64_t index,
                     std::span<const uint8_t> piece) {
    return Send("UploadPiece", UploadPieceFrame(session_, EscapeXmlText(file), fid, index, piece));
  }
  Answer UploadFinalize(const std::string& file, const std::string& fid, int64_t size, int64_t pieces,
                        const std::string& client_xml = "", int64_t cancel = 0) {
    return Send("UploadFinalize",
                UploadFinalizeFrame(session_, EscapeXmlText(file), fid, size, pieces, client_xml, cancel));
  }
  Answer DownloadInitialize(const std::string& file, const std::string& client_name,
                            const std::string& version_xml = "") {
    return Send("DownloadInitialize",
                DownloadInitializeFrame(session_, EscapeXmlText(file), client_name, version_xml));
  }
  Answer DownloadPiece(const std::string& file, const std::string& fid, int64_t index) {
    return Send("DownloadPiece", DownloadPieceFrame(session_, EscapeXmlText(file), fid, index));
  }

  // Uploads `bytes` in pieces of `piece_size` (none for no bytes) and
  // finalizes; the finalize's answer, or the first piece answer that was not
  // 0. `finalize_fid`, when given, gets the id the finalize carries (empty
  // for no bytes) as it goes out, so that a client can send it again.
  Answer Upload(const std::string& file, std::string_view bytes, size_t piece_size,
                const std::string& client_xml = "", std::string* finalize_fid = nullptr) {
    std::string fid;
    int64_t pieces = 0;
    for (size_t at = 0; at < bytes.size(); at += piece_size, ++pieces) {
      std::string_view piece = bytes.substr(at, piece_size);
      Answer answer =
          UploadPiece(file, fid, pieces, {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
      if (answer.header_status != 0 || answer.text.empty()) return answer;
      fid = answer["fid"];
    }
    if (finalize_fid != nullptr) *finalize_fid = fid;
    return UploadFinalize(file, fid, static_cast<int64_t>(bytes.size()), pieces, client_xml);
  }

  // Downloads a version whole: an archive user's one version, or the sync
  // version `fid` names.
  Download DownloadFile(const std::string& file, const std::string& fid = "") {
    Download result;
    result.initialize =
        DownloadInitialize(file, "c", fid.empty() ? "" : "<version><fid>" + fid + "</fid></version>");
    if (result.initialize.header_status != 0 || result.initialize["status"] != "0") return result;
    std::string version = result.initialize["fid"];
    int64_t pieces = result.initialize.Number("totalpieces");
    for (int64_t index = 0; index < pieces; ++index) {
      Answer piece = DownloadPiece(file, version, index);
      if (piece.header_status != 0 || piece["status"] != "0") return result;
      result.bytes.append(piece.trailing.begin(), piece.trailing.end());
    }
    result.complete = true;
    return result;
  }

  // The names GetFileInfo or GetFolderInfo list in `folder`, every page;
  // the first answer that was not 0 ends the listing early and is kept in
  // `failure`.
  std::vector<std::string> List(const char* member, const std::string& folder, Answer* failure = nullptr) {
    const char* element = std::string_view(member) == "GetFileInfo" ? "file" : "folder";
    std::vector<std::string> names;
    for (int64_t index = 0;;) {
      Answer page = Request(member, "<folder>" + EscapeXmlText(folder) + "</folder><index>" +
                                        std::to_string(index) + "</index>");
      if (page.header_status != 0 || page["status"] != "0") {
        if (failure != nullptr) *failure = page;
        return names;
      }
      for (std::string& name : AllValues(page.text, element)) names.push_back(std::move(name));
      if (page["last"] == "1") return names;
      index = page.Number("index");
    }
  }

  // Acknowledges the transaction `ack` (when not empty) and, with `sync`,
  // asks for the next queued actions.
  Answer SyncDatabase(const std::string& ack, bool sync) {
    return Request("SyncDatabase", "<ack>" + ack + "</ack><sync>" + (sync ? "1" : "0") + "</sync>");
  }

  const ClientSession& session() const { return session_; }
  const std::string& user_id() const { return user_id_; }
  // Why the last call failed on the bus (the error's name and message); empty
  // after a call that was answered.
  const std::string& bus_error() const { return bus_error_; }
  const std::string& bus_error_message() const { return bus_error_message_; }

 private:
  // A reply's frame read under `key`; a failed call gives an empty answer text.
  static Answer Read(const std::optional<RawReply>& reply, std::string_view key) {
    if (reply) return ReadAnswer(reply->frame, key);
    Answer answer;
    answer.header_status = UINT32_MAX;
    return answer;
  }

  sd_bus* bus_;
  std::string file_host_;
  std::string user_id_;
  ClientSession session_;
  std::string bus_error_;
  std::string bus_error_message_;
};

// A client as the relay serves it: a bus connection of its own and a
// FileHost object made on it. `client` has no object when the bus or the
// factory refused (file_host empty).
struct FileHostConnection {
  FileHostConnection(const std::string& address, const std::string& user_id)
      : bus(address),
        file_host(bus ? MakeFileHost(bus.get()) : std::string()),
        client(bus.get(), file_host, user_id) {}

  static std::string MakeFileHost(sd_bus* connection) {
    testing_bus::AllowSlowCalls(connection);
    return testing_bus::BusAdmin(connection).Create("FileHost");
  }

  BusConnection bus;
  std::string file_host;
  BusFileHostClient client;
};

}  // namespace testing_frames

#endif  // TESTING_BUS_FILE_HOST_CLIENT_H_

// The request frames of a logged-in client's file-host requests, for the
// in-process and the bus clients of tests and benchmarks.
#ifndef TESTING_FILE_HOST_FRAMES_H_
#define TESTING_FILE_HOST_FRAMES_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "testing/request_frame.h"

namespace testing_frames {

// What every request of an open session carries.
struct ClientSession {
  std::string user_name;
  std::string session_id;
  std::string key;  // the session key: the ANSI bytes of the session id
};

// The request text around `elements` (XML text as it goes, names escaped).
inline std::string PayloadXml(const ClientSession& session, const std::string& elements) {
  return "<payload><version>1</version><host>h</host><user>" + session.user_name + "</user><sid>" +
         session.session_id + "</sid><deviceid>dev-1</deviceid>" + elements + "</payload>";
}

// The elements that name one piece of a version.
inline std::string PieceElements(const std::string& file, const std::string& fid, int64_t index) {
  return "<file>" + file + "</file><fid>" + fid + "</fid><index>" + std::to_string(index) + "</index>";
}

inline std::vector<uint8_t> UploadPieceFrame(const ClientSession& session, const std::string& file,
                                             const std::string& fid, int64_t index,
                                             std::span<const uint8_t> piece) {
  return RequestFrame(PayloadXml(session, PieceElements(file, fid, index)), session.key, piece, true);
}

// `client_xml`, when given, is the trailing block with the client's section.
inline std::vector<uint8_t> UploadFinalizeFrame(const ClientSession& session, const std::string& file,
                                                const std::string& fid, int64_t size, int64_t pieces,
                                                const std::string& client_xml = "", int64_t cancel = 0) {
  std::vector<uint8_t> block;
  if (!client_xml.empty()) block = XmlBlock(client_xml, session.key);
  return RequestFrame(
      PayloadXml(session, "<file>" + file + "</file><fid>" + fid + "</fid><fsize>" + std::to_string(size) +
                              "</fsize><totalpieces>" + std::to_string(pieces) + "</totalpieces><cancel>" +
                              std::to_string(cancel) + "</cancel>"),
      session.key, block, true);
}

// `version_xml` is the trailing block naming a sync user's version.
inline std::vector<uint8_t> DownloadInitializeFrame(const ClientSession& session, const std::string& file,
                                                    const std::string& client_name,
                                                    const std::string& version_xml = "") {
  std::vector<uint8_t> block;
  if (!version_xml.empty()) block = XmlBlock(version_xml, session.key);
  return RequestFrame(
      PayloadXml(session, "<file>" + file + "</file><clientname>" + client_name + "</clientname>"),
      session.key, block, true);
}

inline std::vector<uint8_t> DownloadPieceFrame(const ClientSession& session, const std::string& file,
                                               const std::string& fid, int64_t index) {
  return RequestFrame(PayloadXml(session, PieceElements(file, fid, index)), session.key);
}

}  // namespace testing_frames

#endif  // TESTING_FILE_HOST_FRAMES_H_

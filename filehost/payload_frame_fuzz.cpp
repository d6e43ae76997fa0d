// libFuzzer target: request frames as a client could send them.
#include <cstdlib>
#include <span>

#include "common/xml_document.h"
#include "filehost/payload_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view kKey = "0f8c2a5e-3b1d-4c7a-9e6f-1a2b3c4d5e6f";
  std::span<const uint8_t> frame(data, size);
  std::optional<std::string> text = DecodePayload(frame, kKey);
  TrailingBytes(frame);
  DecodeTrailingBlock(frame, kKey);
  if (!text) return 0;
  NvXml::CXmlDocument document;
  if (document.LoadXml(*text)) {
    NvXml::CXmlNodePtr root = document.GetRootElement();
    root->GetChild("user", 0)->GetString();
    root->GetChild("version", 0)->GetInt(0);
  }
  // Whatever decodes must come back unchanged through an answer.
  std::optional<ByteArray> answer = EncodeResponse(*text, 0, kKey);
  if (!answer || DecodePayload(*answer, kKey) != text) abort();
  return 0;
}

// Request parsing and metadata file round trips through NvXml, against bare libxml2.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <random>
#include <string>

#include "common/xml_document.h"
#include "platform/file_system.h"
#include "testing/bench_support.h"

namespace {

// About 1 KiB, like an upload request: six values and a client section.
std::string RequestText() {
  // Twelve items with differing text, so the section is not one repeated string; item 2, for
  // example, reads "value number 15838" (2 * 7919).
  std::string client;
  for (int i = 0; i < 12; ++i) {
    client += "<item" + std::to_string(i) + ">value number " + std::to_string(i * 7919) +
              "</item" + std::to_string(i) + ">";
  }
  // The prolog names UTF-16 while the bytes are plain 8-bit text, so a reader has to take the
  // encoding from its caller and not from the declaration. The client section comes last, which
  // lets a search for any of the six values stop before reaching it.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<xmlRoot>\n"
         "  <sessionid>5c0a7b1e-8f3d-4a56-9b2c-0d1e2f3a4b5c</sessionid>\n"
         "  <file>\\Documents\\Reports\\2024\\quarterly summary (final).xlsx</file>\n"
         "  <fsize>48213577</fsize>\n"
         "  <totalpieces>47</totalpieces>\n"
         "  <creationdate>133512345678901234</creationdate>\n"
         "  <overwrite>1</overwrite>\n"
         "  <client><qorserve>" + client + "</qorserve></client>\n"
         "</xmlRoot>\n";
}

// Times one parse plus six lookups and conversions for each iteration. The text is built once
// outside the loop, so its cost is not measured, while destroying the document at the end of the
// loop body is.
void BM_RequestThroughWrapper(benchmark::State& state) {
  const std::string text = RequestText();
  for (auto _ : state) {
    NvXml::CXmlDocument doc;
    bool ok = doc.LoadXml(text);
    NvXml::CXmlNodePtr root = doc.GetRootElement();
    std::string session = root->GetChild("sessionid", 0)->GetString();
    std::string file = root->GetChild("file", 0)->GetString();
    int64_t size = root->GetChild("fsize", 0)->GetInt64(0);
    int64_t pieces = root->GetChild("totalpieces", 0)->GetInt64(0);
    int64_t date = root->GetChild("creationdate", 0)->GetInt64(0);
    bool overwrite = root->GetChild("overwrite", 0)->GetBool(false);
    // Every result goes into one sum that the compiler must treat as used; otherwise it could drop
    // lookups whose values nobody reads.
    benchmark::DoNotOptimize(ok + session.size() + file.size() + size + pieces + date + overwrite);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RequestThroughWrapper);

// Returns the first direct child element with this name, or nullptr when there is none. Siblings
// are walked in document order and deeper levels are not searched. The type check comes first, so
// text and comment nodes are never compared by name.
xmlNode* Child(xmlNode* parent, const char* name) {
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char*>(child->name), name) == 0) {
      return child;
    }
  }
  return nullptr;
}

// Needs an existing node, so the result of Child may be passed straight in only for names the
// document is known to hold. libxml2 hands out the content as a fresh allocation owned by the
// caller, hence the copy into a string before xmlFree.
std::string Text(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

// The same work on libxml2 alone: parse, find six children, read their text.
void BM_RequestThroughBareLibxml2(benchmark::State& state) {
  const std::string text = RequestText();
  // Global parser set-up happens once here, so the first timed iteration does not pay for it.
  xmlInitParser();
  for (auto _ : state) {
    // XML_PARSE_IGNORE_ENC together with the explicit "UTF-8" overrides the UTF-16 named in the
    // prolog; without it the parser could try to follow a declaration the bytes do not match.
    // XML_PARSE_NOBLANKS drops the whitespace-only nodes between elements, leaving fewer siblings
    // for Child to step over.
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_IGNORE_ENC | XML_PARSE_NOBLANKS);
    xmlNode* root = xmlDocGetRootElement(doc);
    std::string session = Text(Child(root, "sessionid"));
    std::string file = Text(Child(root, "file"));
    int64_t size = std::stoll(Text(Child(root, "fsize")));
    int64_t pieces = std::stoll(Text(Child(root, "totalpieces")));
    int64_t date = std::stoll(Text(Child(root, "creationdate")));
    bool overwrite = Text(Child(root, "overwrite")) == "1";
    benchmark::DoNotOptimize(session.size() + file.size() + size + pieces + date + overwrite);
    // The tree must be freed by hand in each iteration. The strings above are copies, so none of
    // them points into it.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RequestThroughBareLibxml2);

// A version's metadata: load it, change a value, save it (synced to disk).
void BM_MetadataLoadChangeSave(benchmark::State& state) {
  // The random suffix keeps runs that overlap or were cut short from sharing a folder.
  const std::string folder = "/tmp/zav-xml-bench-" + std::to_string(std::random_device()());
  const std::string path = folder + "/5c0a7b1e-8f3d-4a56-9b2c-0d1e2f3a4b5c.xml";
  MustSucceed(platform::CreateFolder(folder));
  {
    // Writes the starting file once, outside the timed loop. Passing 1 to GetChild gets children
    // that the new document does not have yet, unlike the lookups with 0 elsewhere.
    NvXml::CXmlDocument doc;
    doc.CreateNew("xmlRoot", "", "");
    NvXml::CXmlNodePtr root = doc.GetRootElement();
    root->GetChild("version", 1)->SetInt(1);
    root->GetChild("uid", 1)->SetString("7d9e4c2a-1b3f-4e5d-8a6b-9c0d1e2f3a4b");
    root->GetChild("totalpieces", 1)->SetInt64(47);
    root->GetChild("fsize", 1)->SetInt64(48213577);
    root->GetChild("creationdate", 1)->SetInt64(133512345678901234);
    root->GetChild("hash", 1)->SetString("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    NvXml::CXmlDocument client;
    client.LoadXml("<qorserve><syncid>42</syncid><creationdate>1</creationdate>"
                   "<modificationdate>2</modificationdate><fsize>48213577</fsize></qorserve>");
    root->GetChild("client", 1)->AppendChild(*client.GetRootElement());
    MustSucceed(doc.SaveFormatted(path, "UTF-16"));
  }
  // Counts up so that each save stores a new creationdate: 1, 2, 3 and so on.
  int64_t round = 0;
  for (auto _ : state) {
    NvXml::CXmlDocument doc;
    bool ok = doc.LoadUnicodeFile(path);
    doc.GetRootElement()->GetChild("creationdate", 0)->SetInt64(++round);
    // The save stands on the left of && so that it runs even when the load reported failure.
    ok = doc.SaveFormatted(path, "UTF-16").ok() && ok;
    if (!ok) state.SkipWithError("metadata round trip failed");
  }
  MustSucceed(platform::RemoveFile(path));
  MustSucceed(platform::RemoveFolder(folder));
}
BENCHMARK(BM_MetadataLoadChangeSave);

}  // namespace

BENCHMARK_MAIN();

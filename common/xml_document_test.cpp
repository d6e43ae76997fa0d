/*
 * Exercises CXmlDocument through real files in a test folder, comparing raw bytes where the file
 * form matters and parsed content elsewhere. The fixture's helpers read, write and list that
 * folder, and most tests follow one path: build or load a document, save it, then load it again
 * through the same or the other loader. Refused input is checked for what it leaves behind: which
 * document, which FileName and which files on disk. The later tests cover the node limit, handles
 * that outlive their document, Base64, failing writes and use from several threads.
 */
#include "common/xml_document.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"
#include "testing/test_folder.h"

namespace NvXml {
namespace {

// googletest builds a new fixture for every test, so each starts with its own folder object and
// shares no state with the others.
class XmlDocumentTest : public ::testing::Test {
 protected:
  // A failed read is recorded and yields empty text, so the test runs on and later comparisons
  // fail too.
  std::string Read(const std::string& name) {
    std::string content;
    platform::Result<std::string> content_read = platform::ReadWholeFile(dir_ + name);
    EXPECT_TRUE(content_read.ok()) << content_read.status().ToString() << name;
    if (content_read.ok()) content = std::move(content_read).value();
    return content;
  }
  void Write(const std::string& name, std::string_view content) {
    // ASSERT returns only from this helper; the calling test continues after a failure.
    ASSERT_TRUE(platform::ReplaceFileAtomically(dir_ + name, content).ok());
  }
  // A form-1 file's text after its byte-order mark.
  static std::string Utf16Text(const std::string& bytes) {
    // `bytes` must hold at least the two bytes of the mark, as substr throws when it starts beyond
    // the end.
    return platform::Utf16ToUtf8(platform::LeBytesToUtf16(bytes.substr(2)));
  }
  // Lists whatever is in the folder, which is how tests notice a leftover temporary file or an
  // unwanted save.
  std::vector<std::string> Names() {
    std::vector<platform::DirEntry> entries;
    platform::Result<std::vector<platform::DirEntry>> entries_read =
        platform::ListDirectory(dir_, "*");
    EXPECT_TRUE(entries_read.ok()) << entries_read.status().ToString();
    if (entries_read.ok()) entries = std::move(entries_read).value();
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
  }
  TestFolder folder_;
  // Refers into `folder_`, so it must be declared after it: members are initialised in order of
  // declaration. File names are appended to it directly.
  const std::string& dir_ = folder_.path();
};

TEST_F(XmlDocumentTest, FormattedFileIsBomUtf16WithOneDeclarationAndIndentation) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.CreateNew("xmlRoot", "", ""));
  ASSERT_TRUE(doc.SaveFormatted(dir_ + "empty.xml", "UTF-16").ok());
  std::string empty = Read("empty.xml");
  ASSERT_EQ(empty.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Utf16Text(empty), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<xmlRoot/>\n");

  CXmlNodePtr root = doc.GetRootElement();
  // The root starts out empty, so these calls with 1 have to add the children that the expected
  // text shows.
  root->GetChild("version", 1)->SetInt(1);
  // The two bytes are one character in UTF-8; it must survive the way to UTF-16 and back.
  root->GetChild("client", 1)->AddChild("qorserve")->AddChild("syncid")->SetString("\xC3\xA9");
  ASSERT_TRUE(doc.SaveFormatted(dir_ + "meta.xml", "UTF-16").ok());
  EXPECT_EQ(doc.FileName(), dir_ + "meta.xml");
  const std::string saved = Read("meta.xml");
  EXPECT_EQ(Utf16Text(saved),
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
            "<xmlRoot>\n"
            "  <version>1</version>\n"
            "  <client>\n"
            "    <qorserve>\n"
            "      <syncid>\xC3\xA9</syncid>\n"
            "    </qorserve>\n"
            "  </client>\n"
            "</xmlRoot>\n");

  // Loaded and saved again: the same bytes, still one declaration.
  CXmlDocument again;
  ASSERT_TRUE(again.LoadUnicodeFile(dir_ + "meta.xml"));
  // LoadUnicodeFile takes no name from its path, so a later save needs one of its own.
  EXPECT_EQ(again.FileName(), "");
  EXPECT_EQ(again.GetRootElement()->GetChild("version", 0)->GetInt(0), 1);
  // The encoding name is matched without regard to case, and the output does not depend on how it
  // was spelled.
  ASSERT_TRUE(again.SaveFormatted(dir_ + "again.xml", "utf-16").ok());
  EXPECT_EQ(Read("again.xml"), saved);
  // The parser's own file loading reads it too.
  ASSERT_TRUE(again.LoadFile(dir_ + "meta.xml"));
  // The indentation written by SaveFormatted was dropped as blank text, so the inner XML is
  // compact again.
  EXPECT_EQ(again.GetRootElement()->GetChild("client", 0)->GetInnerXml(),
            "<qorserve><syncid>\xC3\xA9</syncid></qorserve>");

  // Refused before anything is written.
  EXPECT_FALSE(doc.SaveFormatted(dir_ + "other.xml", "UTF-8").ok());
}

TEST_F(XmlDocumentTest, SavesWithoutPathUseTheFileName) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.CreateNew("xmlRoot", "", ""));
  // CreateNew sets no FileName, so both saves end up with an empty target.
  EXPECT_FALSE(doc.SaveFormatted(std::nullopt, "UTF-16").ok());
  EXPECT_FALSE(doc.Save().ok());
  EXPECT_TRUE(Names().empty());

  ASSERT_TRUE(doc.Save(dir_ + "zavs.xml").ok());
  EXPECT_EQ(doc.FileName(), dir_ + "zavs.xml");
  // Changed after the first save, so the next one proves that it wrote to the remembered name.
  doc.GetRootElement()->GetChild("port", 1)->SetInt(8080);
  ASSERT_TRUE(doc.Save().ok());
  // Save does not indent, unlike SaveFormatted.
  EXPECT_EQ(Read("zavs.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlRoot><port>8080</port></xmlRoot>\n");
  doc.GetRootElement()->GetChild("port", 1)->SetInt(1);
  ASSERT_TRUE(doc.SaveFormatted(std::nullopt, "UTF-16").ok());
  // The formatted save replaced the same file, now starting with the UTF-16 mark.
  EXPECT_EQ(Read("zavs.xml").substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Names(), std::vector<std::string>{"zavs.xml"});
}

TEST_F(XmlDocumentTest, SaveOverALongerFileLeavesExactlyTheNewBytes) {
  // The new file takes only 104 bytes: the mark and 51 characters of two bytes each. Writing over
  // the start of the old one would leave a tail of x.
  Write("meta.xml", std::string(10000, 'x'));
  CXmlDocument doc;
  ASSERT_TRUE(doc.CreateNew("xmlRoot", "", ""));
  ASSERT_TRUE(doc.SaveFormatted(dir_ + "meta.xml", "UTF-16").ok());
  EXPECT_EQ(Utf16Text(Read("meta.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<xmlRoot/>\n");
}

TEST_F(XmlDocumentTest, SettingsFileRoundTripsTextAndEncoding) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.CreateNew("xmlRoot", "", ""));
  // Holds two characters that XML must escape and one that takes three bytes in UTF-8.
  doc.GetRootElement()->GetChild("name", 1)->SetString("a&b<c \xE2\x82\xAC");
  ASSERT_TRUE(doc.Save(dir_ + "zavs.xml").ok());
  CXmlDocument read;
  ASSERT_TRUE(read.LoadFile(dir_ + "zavs.xml"));
  EXPECT_EQ(read.FileName(), dir_ + "zavs.xml");
  EXPECT_EQ(read.GetRootElement()->GetChild("name", 0)->GetString(), "a&b<c \xE2\x82\xAC");

  // A file whose declaration names another encoding is saved in it again.
  Write("latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>");
  ASSERT_TRUE(read.LoadFile(dir_ + "latin.xml"));
  // The single byte E9 of ISO-8859-1 arrives as the two bytes C3 A9, since handles return UTF-8.
  EXPECT_EQ(read.GetRootElement()->GetString(), "\xC3\xA9");
  // Without a path this goes back to latin.xml, the name LoadFile stored.
  ASSERT_TRUE(read.Save().ok());
  // Finding the lone E9 shows that the file was not turned into UTF-8.
  EXPECT_NE(Read("latin.xml").find("<r>\xE9</r>"), std::string::npos);
  ASSERT_TRUE(read.LoadFile(dir_ + "latin.xml"));
  EXPECT_EQ(read.GetRootElement()->GetString(), "\xC3\xA9");

  // Whatever a UTF-16 declaration makes of a save, the parser reads it back.
  ASSERT_TRUE(read.LoadXml("<?xml version=\"1.0\" encoding=\"utf-16\"?><r>\xE2\x82\xAC</r>"));
  ASSERT_TRUE(read.Save(dir_ + "declared.xml").ok());
  ASSERT_TRUE(read.LoadFile(dir_ + "declared.xml"));
  EXPECT_EQ(read.GetRootElement()->GetString(), "\xE2\x82\xAC");
  ASSERT_TRUE(read.SaveFormatted(dir_ + "meta.xml", "UTF-16").ok());
  // This file's declaration names UTF-16, so the plain Save that follows writes UTF-16 too, and
  // LoadFile must still read it.
  ASSERT_TRUE(read.LoadFile(dir_ + "meta.xml"));
  ASSERT_TRUE(read.Save().ok());
  ASSERT_TRUE(read.LoadFile(dir_ + "meta.xml"));
  EXPECT_EQ(read.GetRootElement()->GetString(), "\xE2\x82\xAC");
}

TEST_F(XmlDocumentTest, SaveWritesTheDeclaredEncodingWhicheverLoadMadeIt) {
  const std::string utf16_text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\xE2\x82\xAC</r>";
  Write("form1.xml", "\xFF\xFE" + platform::Utf16ToLeBytes(platform::Utf8ToUtf16(utf16_text)));
  // The file LoadFile reads is the reference for what a UTF-16 save writes.
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(dir_ + "form1.xml"));
  ASSERT_TRUE(doc.Save(dir_ + "reference.xml").ok());
  const std::string reference = Read("reference.xml");
  // The length is given because the literal contains a zero byte; the four bytes are the mark and
  // "<" in little-endian order.
  ASSERT_EQ(reference.substr(0, 4), std::string("\xFF\xFE<\0", 4));

  ASSERT_TRUE(doc.LoadXml(utf16_text));
  ASSERT_TRUE(doc.Save(dir_ + "from-text.xml").ok());
  // Equal bytes mean that ParseDecoded restored the declared name just as libxml2 records it when
  // it decodes a file itself.
  EXPECT_EQ(Read("from-text.xml"), reference);
  ASSERT_TRUE(doc.LoadUnicodeFile(dir_ + "form1.xml"));
  ASSERT_TRUE(doc.Save(dir_ + "from-unicode.xml").ok());
  EXPECT_EQ(Read("from-unicode.xml"), reference);

  // The rows cover a name in single quotes, a declaration without an encoding, and no declaration
  // at all; the last two must fall back to UTF-8.
  struct Case {
    const char* text;
    const char* saved;  // a piece the saved bytes hold
  } cases[] = {
      {"<?xml version=\"1.0\" encoding='iso-8859-1'?><r>\xC3\xA9</r>", "<r>\xE9</r>"},
      {"<?xml version=\"1.0\"?><r>\xC3\xA9</r>", "<r>\xC3\xA9</r>"},
      {"<r>\xC3\xA9</r>", "<r>\xC3\xA9</r>"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(doc.LoadXml(c.text)) << c.text;
    ASSERT_TRUE(doc.Save(dir_ + "case.xml").ok()) << c.text;
    EXPECT_NE(Read("case.xml").find(c.saved), std::string::npos) << c.text;
    // Reading back through LoadFile checks that the written declaration and the actual bytes
    // agree.
    ASSERT_TRUE(doc.LoadFile(dir_ + "case.xml")) << c.text;
    EXPECT_EQ(doc.GetRootElement()->GetString(), "\xC3\xA9") << c.text;
  }
}

TEST_F(XmlDocumentTest, LoadFailuresAndTheFileName) {
  CXmlDocument doc;
  EXPECT_FALSE(doc.Save(dir_ + "nothing.xml").ok());  // no document yet
  ASSERT_TRUE(doc.LoadXml("<earlier/>"));
  EXPECT_FALSE(doc.LoadFile(dir_ + "missing.xml"));
  EXPECT_FALSE(doc.LoadFile(dir_));  // a folder is no file
  // Both failures above stop at FileExists, before the document is discarded.
  EXPECT_EQ(doc.GetRootElement()->GetXml(), "<earlier/>");  // left as it was

  Write("bad.xml", "<a><b></a>");
  EXPECT_FALSE(doc.LoadFile(dir_ + "bad.xml"));
  // The file exists, so the name is taken although the parse fails. What remains is a document
  // without a root.
  EXPECT_EQ(doc.FileName(), dir_ + "bad.xml");
  EXPECT_TRUE(doc.HasDocument());
  EXPECT_FALSE(doc.GetRootElement()->HasNode());

  EXPECT_FALSE(doc.LoadUnicodeFile(dir_ + "missing.xml"));
  // The same file is no UTF-16: its first two bytes are skipped and the others are paired into
  // units that form no XML.
  EXPECT_FALSE(doc.LoadUnicodeFile(dir_ + "bad.xml"));
  Write("nobom.xml", platform::Utf16ToLeBytes(u"<a/>"));  // first character lost
  // Skipping two bytes removes "<" and leaves "a/>", which is no document.
  EXPECT_FALSE(doc.LoadUnicodeFile(dir_ + "nobom.xml"));
  // The unit D800 is followed by "<" and not by a low surrogate, so the strict conversion fails.
  // The explicit length keeps the zero bytes.
  Write("surrogate.xml", std::string("\xFF\xFE<\0a\0>\0\x00\xD8<\0/\0a\0>\0", 18));
  EXPECT_FALSE(doc.LoadUnicodeFile(dir_ + "surrogate.xml"));
  Write("nul.xml", std::string("\xFF\xFE<\0a\0/\0>\0\0\0x\0", 14));  // ends at the NUL
  EXPECT_TRUE(doc.LoadUnicodeFile(dir_ + "nul.xml"));
  // bad.xml was the name earlier; the loads since then have cleared it.
  EXPECT_EQ(doc.FileName(), "");
}

TEST_F(XmlDocumentTest, MalformedTextIsRefused) {
  // The rows fail for different reasons: no root, two roots or stray text, broken markup, a prefix
  // without a namespace, and a document type declaration, which is refused even when nothing uses
  // it.
  const char* cases[] = {
      "",
      "   ",
      "garbage<a/>",
      "<a/><b/>",
      "<a/>text",
      "<a>&foo;</a>",
      "<a x='1' x='2'/>",
      "<a>",
      "<p:a/>",  // undeclared prefix
      "<!DOCTYPE a><a/>",
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a/>",
      "<!DOCTYPE a SYSTEM 'http://127.0.0.1:9/a.dtd'><a/>",
  };
  CXmlDocument doc;
  for (const char* text : cases) {
    EXPECT_FALSE(doc.LoadXml(text)) << text;
    // A refused text still leaves an empty document, so later calls on it meet a tree without a
    // root.
    EXPECT_TRUE(doc.HasDocument());
    EXPECT_FALSE(doc.GetRootElement()->HasNode()) << text;
  }
}

TEST_F(XmlDocumentTest, ExternalResourcesAreNeverLoaded) {
  Write("secret.txt", "secret");
  Write("ext.dtd", "<!ENTITY e 'secret'>");
  // The paths are real files, so a parser willing to load them would succeed; refusal cannot come
  // from a missing target.
  const std::string cases[] = {
      "<!DOCTYPE a [<!ENTITY e SYSTEM 'file://" + dir_ + "secret.txt'>]><a>&e;</a>",
      "<!DOCTYPE a SYSTEM 'file://" + dir_ + "ext.dtd'><a>&e;</a>",
      "<!DOCTYPE a SYSTEM '" + dir_ + "ext.dtd'><a/>",
  };
  for (const std::string& text : cases) {
    CXmlDocument doc;
    EXPECT_FALSE(doc.LoadXml(text)) << text;
    // The same text goes through LoadFile as well, which parses with other options than LoadXml.
    Write("in.xml", text);
    EXPECT_FALSE(doc.LoadFile(dir_ + "in.xml")) << text;
  }
}

TEST_F(XmlDocumentTest, ParsedTextIsDecodedAndWhiteSpaceDropped) {
  CXmlDocument doc;
  // The bytes are not UTF-16 despite the declaration, so this loads only because the declared
  // encoding is ignored.
  ASSERT_TRUE(doc.LoadXml("<?xml version=\"1.0\" encoding=\"utf-16\"?><a>1</a>"));
  EXPECT_EQ(doc.GetRootElement()->GetInt(0), 1);
  ASSERT_TRUE(doc.LoadXml(std::string("<a>2</a>\0<junk", 14)));  // up to the first NUL
  EXPECT_EQ(doc.GetRootElement()->GetInt(0), 2);
  ASSERT_TRUE(doc.LoadXml("<a>\n  <b> </b>\n  <c> x y </c><![CDATA[ ]]>\n</a>"));
  // The blank in the second element and the line breaks are gone; blanks around "x y" stay because
  // that text is not blank as a whole, and the CDATA section stays although it is.
  EXPECT_EQ(doc.GetRootElement()->GetXml(), "<a><b/><c> x y </c><![CDATA[ ]]></a>");
  // The element is empty by now, so the fallback passed to GetInt comes back.
  EXPECT_EQ(doc.GetRootElement()->GetChild("b", 0)->GetInt(4), 4);
}

TEST_F(XmlDocumentTest, AParseStopsOnceItWouldBuildMoreNodesThanAllowed) {
  struct Case {
    std::string text;
    size_t nodes;
  };
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "<e/>";
  // Each number is the exact cost of its text. In the third row the outer element, its namespace
  // declaration and the inner element make 3.
  const Case cases[] = {
      {"<a/>", 1},
      {"<a x='1' y='2'/>", 3},
      {"<a xmlns:p='urn:p'><p:b/></a>", 3},
      {"<a>one<b/>two</a>", 4},
      {"<a>" + std::string(100000, 't') + "&amp;" + std::string(100000, 'u') + "</a>", 2},  // one text node
      {"<a><!-- c --><?pi x?><![CDATA[d]]></a>", 4},
      {"<a>\n  <b/>\n</a>", 4},  // blank texts count while they are built
      {"<r>" + many + "</r>", 1001},
  };
  CXmlDocument doc;
  for (const Case& c : cases) {
    EXPECT_TRUE(doc.LoadXml(c.text, c.nodes)) << c.text.substr(0, 40);
    // One node less must fail. For "<a/>" that is a limit of 0, which refuses even the root.
    EXPECT_FALSE(doc.LoadXml(c.text, c.nodes - 1)) << c.text.substr(0, 40);
    EXPECT_FALSE(doc.GetRootElement()->HasNode());
  }
}

TEST_F(XmlDocumentTest, CloseDiscardsTheDocument) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.CreateNew("xmlRoot", "", ""));
  ASSERT_TRUE(doc.Save(dir_ + "a.xml").ok());
  // Fetched before Close, so that the handle outlives the document object's share of the tree.
  CXmlNodePtr root = doc.GetRootElement();
  doc.Close();
  EXPECT_FALSE(doc.HasDocument());
  EXPECT_EQ(doc.FileName(), "");
  EXPECT_FALSE(doc.Save().ok());
  // A path does not help: without a tree there is nothing to write.
  EXPECT_FALSE(doc.Save(dir_ + "b.xml").ok());
  EXPECT_FALSE(doc.SaveFormatted(dir_ + "b.xml", "UTF-16").ok());
  EXPECT_FALSE(doc.GetRootElement()->HasNode());
  EXPECT_FALSE(doc.CreateElement("x", "", "")->HasNode());
  EXPECT_EQ(root->GetXml(), "<xmlRoot/>");  // a held handle stays usable
}

TEST_F(XmlDocumentTest, CreatedElementsCarryPrefixAndNamespace) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.CreateNew("files", "", ""));
  CXmlNodePtr plain = doc.CreateElement("file", "", "");
  CXmlNodePtr prefixed = doc.CreateElement("file", "p", "urn:p");
  CXmlNodePtr defaulted = doc.CreateElement("file", "", "urn:d");
  EXPECT_EQ(plain->GetXml(), "<file/>");
  EXPECT_EQ(prefixed->GetXml(), "<p:file xmlns:p=\"urn:p\"/>");
  EXPECT_EQ(defaulted->GetXml(), "<file xmlns=\"urn:d\"/>");
  EXPECT_FALSE(doc.CreateElement("file", "p", "")->HasNode());  // a prefix needs a namespace
  EXPECT_FALSE(doc.CreateElement("a b", "", "")->HasNode());
  // An empty name is refused, but the earlier document has been discarded already; the elements
  // made above belong to it.
  EXPECT_FALSE(doc.CreateNew("", "", ""));
  ASSERT_TRUE(doc.CreateNew("files", "n", "urn:n"));
  CXmlNodePtr root = doc.GetRootElement();
  root->AppendChild(*prefixed);  // of the earlier document: copied
  EXPECT_EQ(root->GetXml(), "<n:files xmlns:n=\"urn:n\"><p:file xmlns:p=\"urn:p\"/></n:files>");
  // Found by the local name alone, although the element carries a prefix.
  EXPECT_EQ(root->GetChild("file", 0)->GetXml(), "<p:file xmlns:p=\"urn:p\"/>");
}

TEST_F(XmlDocumentTest, Base64RoundTrips) {
  CXmlDocument doc;
  std::vector<uint8_t> bytes(20000);
  // Since 7 and 256 have no common factor, each run of 256 bytes holds every byte value once.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(doc.Base64Encode(bytes.data(), 3), "");  // needs a document
  size_t count = 99;
  EXPECT_FALSE(doc.Base64Decode("QUJD", nullptr, &count));
  ASSERT_TRUE(doc.CreateNew("xmlRoot", "", ""));

  // Five bytes leave a last group of two, hence one padding character.
  EXPECT_EQ(doc.Base64Encode(reinterpret_cast<const uint8_t*>("ABCDE"), 5), "QUJDREU=");
  // The sizes surround the encoder's chunk of 12288: below it, exactly on it, one byte over, and
  // well into a second chunk. Size 0 must give empty text and still decode.
  for (size_t size : {0, 1, 2, 3, 4, 12288, 12289, 20000}) {
    std::string text = doc.Base64Encode(bytes.data(), size);
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(doc.Base64Decode(text, &decoded, &count)) << size;
    EXPECT_EQ(count, size);
    EXPECT_EQ(decoded, std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
    // Without a target vector only the size is reported.
    ASSERT_TRUE(doc.Base64Decode(text, nullptr, &count));
    EXPECT_EQ(count, size);
  }
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(doc.Base64Decode("QUJD\nREVG\n", &decoded, &count));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "ABCDEF");
  // "@" is not in the Base64 alphabet, so the whole text is refused.
  EXPECT_FALSE(doc.Base64Decode("QU@D", &decoded, &count));
}

TEST_F(XmlDocumentTest, InterruptedSaveLeavesTheFormerFile) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.CreateNew("xmlRoot", "", ""));
  ASSERT_TRUE(doc.SaveFormatted(dir_ + "meta.xml", "UTF-16").ok());
  ASSERT_TRUE(doc.Save(dir_ + "zavs.xml").ok());
  const std::string meta = Read("meta.xml"), settings = Read("zavs.xml");

  // Changes the document so that a save which got through would alter the files compared below.
  doc.GetRootElement()->GetChild("fsize", 1)->SetInt64(123456789);
  {
    // Every write stops half way, as on a full disk.
    platform::ScopedShortWrite half([](size_t requested) { return requested / 2; });
    EXPECT_FALSE(doc.SaveFormatted(dir_ + "meta.xml", "UTF-16").ok());
    EXPECT_FALSE(doc.Save().ok());
    EXPECT_FALSE(doc.Save(dir_ + "new.xml").ok());
    // The failed save to new.xml did not take over the name.
    EXPECT_EQ(doc.FileName(), dir_ + "zavs.xml");
    EXPECT_EQ(Read("meta.xml"), meta);
    EXPECT_EQ(Read("zavs.xml"), settings);
    EXPECT_EQ(Names(), (std::vector<std::string>{"meta.xml", "zavs.xml"}));  // no temporary left

    EXPECT_FALSE(SaveStreamToFile("x", "").ok());
  }
  // No folder is created on the way; a missing one fails the save.
  EXPECT_FALSE(SaveStreamToFile("x", dir_ + "no/such/folder.xml").ok());
  EXPECT_TRUE(SaveStreamToFile("x", dir_ + "x.xml").ok());
  EXPECT_TRUE(FileExists(dir_ + "x.xml"));
  EXPECT_FALSE(FileExists(dir_ + "y.xml"));
}

TEST_F(XmlDocumentTest, ConcurrentDocumentsOnSeparateThreads) {
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<std::thread> threads;
  // Sized in advance, with one element per thread, so the threads write without a lock. The
  // elements are separate ints, which vector<bool> would not offer.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The index is copied because the loop changes it while the thread runs; `failures` is shared
    // by reference and must outlive the threads.
    threads.emplace_back([this, t, &failures] {
      const std::string path = dir_ + "meta" + std::to_string(t) + ".xml";
      for (int round = 0; round < kRounds; ++round) {
        CXmlDocument request;
        // The middle load is meant to fail, and the third must then work on the same object as if
        // nothing had happened.
        bool ok = request.LoadXml("<r><uid>" + std::to_string(t) + "</uid><n>" +
                                  std::to_string(round) + "</n></r>") &&
                  !request.LoadXml("<r><bad></r>") &&
                  request.LoadXml("<r><uid>" + std::to_string(t) + "</uid></r>");
        CXmlDocument meta;
        ok = ok && meta.CreateNew("xmlRoot", "", "");
        // The fallback -1 matches no thread number, so a missing value shows up in the comparison
        // below.
        meta.GetRootElement()->GetChild("uid", 1)->SetInt(request.GetRootElement()->GetChild("uid", 0)->GetInt(-1));
        // The element belongs to another document, so the copying between trees runs on all
        // threads at once.
        meta.GetRootElement()->GetChild("client", 1)->AppendChild(*request.GetRootElement());
        ok = ok && meta.SaveFormatted(path, "UTF-16").ok();
        CXmlDocument read;
        ok = ok && read.LoadUnicodeFile(path) &&
             read.GetRootElement()->GetChild("uid", 0)->GetInt(-1) == t &&
             read.GetRootElement()->GetChild("client", 0)->GetInnerXml() ==
                 "<r><uid>" + std::to_string(t) + "</uid></r>";
        if (!ok) ++failures[t];
      }
    });
  }
  // Joined before `failures` is read, which makes the threads' writes visible here.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace NvXml

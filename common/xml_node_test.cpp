/*
 * Checks node handles by parsing short XML literals, acting on the handles and comparing the
 * resulting text or serialized markup. Most tests go through a fixture that loads a document and
 * hands back its root, or wraps one value in a `v` element. Getters can write their default into
 * the tree, so the steps inside a test build on each other and their order matters. Separate
 * short-lived documents are used where a test needs a reload, a second tree or a handle that
 * outlives its document.
 */
#include "common/xml_node.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "common/xml_document.h"
#include "common/xml_nodes.h"

namespace NvXml {
namespace {

// GoogleTest builds a new fixture object for each test, so no document carries over from one test
// to the next.
class XmlNodeTest : public ::testing::Test {
 protected:
  CXmlNodePtr Load(const std::string& xml) {
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns one. The streamed XML identifies the failing case.
    EXPECT_TRUE(doc_.LoadXml(xml)) << xml;
    return doc_.GetRootElement();
  }
  // The root element <v>text</v> (or <v/>) as a value holder.
  CXmlNodePtr Value(const std::string& text) {
    // The text goes in unescaped, so callers must pass text that holds no markup characters.
    return Load(text.empty() ? "<v/>" : "<v>" + text + "</v>");
  }
  CXmlDocument doc_;
};

TEST_F(XmlNodeTest, GetChildFindsOrCreatesByLocalName) {
  CXmlNodePtr root = Load("<xmlRoot xmlns:p='urn:p'><file>1</file><p:file>2</p:file></xmlRoot>");
  // Kept to show that a lookup with `create` 0, and a getter on its missing result, leave the tree
  // as it was.
  const std::string before = root->GetXml();

  CXmlNodePtr missing = root->GetChild("version", 0);
  EXPECT_FALSE(missing->HasNode());
  EXPECT_EQ(missing->GetInt(0), 0);
  EXPECT_EQ(root->GetXml(), before);

  EXPECT_EQ(root->GetChild("file", 0)->GetString(), "1");  // the first of two
  root->GetChild("file", 0)->Remove();
  EXPECT_EQ(root->GetChild("file", 0)->GetString(), "2");  // p:file, prefix not compared

  // Names no element can carry find nothing and create nothing.
  for (const char* name : {"it's", "a b", "p:file", ""}) {
    EXPECT_FALSE(root->GetChild(name, 1)->HasNode()) << name;
  }
  // The namespace declaration comes back in double quotes, since that is how the serializer writes
  // attributes whatever the source used.
  EXPECT_EQ(root->GetXml(), "<xmlRoot xmlns:p=\"urn:p\"><p:file>2</p:file></xmlRoot>");

  CXmlNodePtr version = root->GetChild("version", 1);
  ASSERT_TRUE(version->HasNode());
  // The new element is empty, so this read stores "1" in it, which the markup expected below
  // relies on.
  EXPECT_EQ(version->GetInt(1), 1);
  // p:file already answers to the name "file", yet AddChild does not search and appends another
  // element.
  root->AddChild("file")->SetText("3");
  EXPECT_EQ(root->GetXml(),
            "<xmlRoot xmlns:p=\"urn:p\"><p:file>2</p:file><version>1</version><file>3</file>"
            "</xmlRoot>");
  EXPECT_EQ(root->GetChild("version", 1)->GetXml(), "<version>1</version>");  // found, not added
}

TEST_F(XmlNodeTest, IntegersReadDecimalAndSaturateWithoutChangingText) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"abc", 0},          {"12abc", 12},           {" -5", -5},     {"+7", 7},
      {"\t\n42", 42},      {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX}, {"-", 0}, {"1 2", 1},
  };
  for (const Case& c : cases) {
    CXmlNodePtr node = Value(c.text);
    // 77 is no expected value in the table, so a getter that wrongly fell back to its default
    // would show up.
    EXPECT_EQ(node->GetInt(77), c.value) << c.text;
    // Even a saturated or unreadable number must leave its source text intact, such as
    // "2147483648" read as INT32_MAX.
    EXPECT_EQ(node->GetString(), c.text);
  }
  struct Case64 {
    const char* text;
    int64_t value;
  } cases64[] = {
      {"9223372036854775807", INT64_MAX}, {"9223372036854775808", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", INT64_MIN},
      {"4294967296", 4294967296LL},
  };
  // The limits are tried at the last value that fits and one beyond it; 4294967296 is 2^32, which
  // would become 0 if the value passed through 32 bits.
  for (const Case64& c : cases64) {
    CXmlNodePtr node = Value(c.text);
    EXPECT_EQ(node->GetInt64(77), c.value) << c.text;
    EXPECT_EQ(node->GetString(), c.text);
  }
}

TEST_F(XmlNodeTest, GettersWriteTheirDefaultIntoAnEmptyElement) {
  CXmlNodePtr node = Value("");
  EXPECT_EQ(node->GetInt(-3), -3);
  EXPECT_EQ(node->GetXml(), "<v>-3</v>");

  node = Value("");
  // The lowest value is the hard case for both directions, as its magnitude does not fit in a
  // positive int64_t.
  EXPECT_EQ(node->GetInt64(INT64_MIN), INT64_MIN);
  EXPECT_EQ(node->GetString(), "-9223372036854775808");

  node = Value("");
  // Has to run before the call with "x", while the element is still empty.
  EXPECT_EQ(node->GetString(), "");  // no default: nothing written
  EXPECT_EQ(node->GetXml(), "<v/>");
  EXPECT_EQ(node->GetString("x"), "x");
  EXPECT_EQ(node->GetXml(), "<v>x</v>");
  // The element now holds "x", so the second default is neither returned nor written.
  EXPECT_EQ(node->GetString("y"), "x");

  node = Value("");
  // The value returned is the one parsed back from the stored text, not the 1.0 / 3 passed in.
  EXPECT_DOUBLE_EQ(node->GetDouble(1.0 / 3), 0.3333333);  // as written, seven digits
  EXPECT_EQ(node->GetString(), "3.333333e-01");
}

TEST_F(XmlNodeTest, BooleansAreExactlyOneOrZero) {
  struct Case {
    const char* text;
    bool default_value;
    bool value;
    const char* text_after;
  } cases[] = {
      {"1", false, true, "1"},   {"0", true, false, "0"},   {"true", false, false, "0"},
      {"", true, true, "1"},     {" 1", false, false, "0"}, {"2", true, true, "1"},
  };
  // `text_after` records the rewrite: " 1" is not trimmed, so it counts as neither value and is
  // replaced by the default, while "1" and "0" stay whatever the default is.
  for (const Case& c : cases) {
    CXmlNodePtr node = Value(c.text);
    EXPECT_EQ(node->GetBool(c.default_value), c.value) << c.text;
    EXPECT_EQ(node->GetString(), c.text_after) << c.text;
  }
}

TEST_F(XmlNodeTest, DoublesWriteFixedAndReadTheLongestDecimalStart) {
  CXmlNodePtr node = Value("");
  ASSERT_TRUE(node->SetDouble(1.5));
  // 1.5 and -0.25 are exact in binary, so the digits after them are all zeros and the strings can
  // be compared literally.
  EXPECT_EQ(node->GetString(), "1.50000000000000000000");
  ASSERT_TRUE(node->SetDouble(-0.25));
  EXPECT_EQ(node->GetString(), "-0.25000000000000000000");
  EXPECT_DOUBLE_EQ(node->GetDouble(9), -0.25);

  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {" 2.5e3x", 2500},   {"-.5", -0.5},     {"+1.", 1},       {"abc", 0},
      {"1e", 1},           {"inf", 0},        {"nan", 0},       {"0x10", 0},
      {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL}, {"1e-999", 0}, {"12", 12},
  };
  for (const Case& c : cases) {
    // Exact comparison works because each expected value is representable or infinite. The default
    // 7 appears nowhere in the table, so even "abc" must give 0 rather than the default.
    EXPECT_EQ(Value(c.text)->GetDouble(7), c.value) << c.text;
  }
}

TEST_F(XmlNodeTest, SettersWriteTheirTextFormats) {
  CXmlNodePtr node = Value("old");
  ASSERT_TRUE(node->SetInt64(-1));
  EXPECT_EQ(node->GetString(), "-1");
  ASSERT_TRUE(node->SetInt(INT32_MIN));
  EXPECT_EQ(node->GetString(), "-2147483648");
  ASSERT_TRUE(node->SetBool(true));
  EXPECT_EQ(node->GetString(), "1");
  ASSERT_TRUE(node->SetBool(false));
  EXPECT_EQ(node->GetString(), "0");
  // Empty text removes the text node altogether, which is why the markup shrinks to one
  // empty-element tag.
  ASSERT_TRUE(node->SetString(""));
  EXPECT_EQ(node->GetXml(), "<v/>");
}

TEST_F(XmlNodeTest, TextIsWrittenAsTextAndReplacesAllContent) {
  CXmlNodePtr root = Load("<v>one<x><y>deep</y></x>two</v>");
  // Taken before the content is replaced, because afterwards `x` can no longer be reached from the
  // root.
  CXmlNodePtr x = root->GetChild("x", 0);
  std::string text;
  ASSERT_TRUE(root->GetText(&text));
  EXPECT_EQ(text, "onedeeptwo");

  ASSERT_TRUE(root->SetText("a&b<c"));
  // Escaping exists only in the markup; GetText below gives back the same characters that were
  // set.
  EXPECT_EQ(root->GetXml(), "<v>a&amp;b&lt;c</v>");
  ASSERT_TRUE(root->GetText(&text));
  EXPECT_EQ(text, "a&b<c");
  // The replaced content stays readable through a handle held on it.
  EXPECT_EQ(x->GetChild("y", 0)->GetString(), "deep");

  // A two-byte and a three-byte UTF-8 sequence, written over the existing text node.
  ASSERT_TRUE(root->SetText("\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(root->GetString(), "\xC3\xA9\xE2\x82\xAC");
}

// Text a saved document could not be parsed back from never gets in; text
// that gets in survives a save and a load.
TEST_F(XmlNodeTest, OnlyTextThatReadsBackIsWritten) {
  CXmlNodePtr root = Value("kept");
  // In order: three control characters, a cut-off sequence, an overlong null, the surrogate
  // U+D800, U+FFFE, and a code of 0x110000, just past the last valid one. The literal with 1F is
  // split because a following "b" would be read as another hex digit of the escape.
  for (const char* refused : {"\x01", "a\x1F" "b", "\x0B", "\xC3", "\xC0\x80", "\xED\xA0\x80",
                              "\xEF\xBF\xBE", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(IsXmlText(refused)) << refused;
    EXPECT_FALSE(root->SetString(refused)) << refused;
    EXPECT_EQ(root->GetString(), "kept");
  }
  // The length is given explicitly, since a string built from the bare literal would end at the
  // null and pass as "a".
  EXPECT_FALSE(root->SetText(std::string("a\0b", 3)));

  // Holds accepted edge cases: the three allowed control characters, DEL, U+FFFD just below the
  // refused pair, and a four-byte sequence. The carriage return survives because the serializer
  // writes it as a character reference; a raw one would be parsed as a line feed.
  const std::string accepted = "tab\tcr\rlf\n\x7F\xEF\xBF\xBD\xF0\x9F\x98\x80";
  ASSERT_TRUE(root->SetString(accepted));
  CXmlDocument reloaded;
  ASSERT_TRUE(reloaded.LoadXml(root->GetXml()));
  EXPECT_EQ(reloaded.GetRootElement()->GetString(), accepted);
}

TEST_F(XmlNodeTest, InnerXmlIsTheMarkupBetweenTheTags) {
  CXmlNodePtr root = Load("<m><client><a>1</a></client><empty/><b x='&gt;'>t</b></m>");
  EXPECT_EQ(root->GetChild("client", 0)->GetInnerXml(), "<a>1</a>");
  EXPECT_EQ(root->GetChild("empty", 0)->GetInnerXml(), "<empty/>");
  // The attribute holds an escaped '>', so the search for the end of the start tag must not stop
  // inside it.
  EXPECT_EQ(root->GetChild("b", 0)->GetInnerXml(), "t");
  EXPECT_EQ(root->GetChild("none", 0)->GetInnerXml(), "");
}

TEST_F(XmlNodeTest, SelectedListsAreBoundedAndInDocumentOrder) {
  CXmlNodePtr root = Load("<files><file>a</file><other/><file>b</file><file>c</file></files>");
  CXmlNodesPtr files = root->SelectNodes("file");
  // ASSERT stops the test here if the count is wrong, before the loop walks the list.
  ASSERT_EQ(files->GetCount(), 3);
  std::string seen;
  for (int32_t i = 0; i < files->GetCount(); ++i) seen += files->GetItem(i)->GetString();
  EXPECT_EQ(seen, "abc");
  EXPECT_FALSE(files->GetItem(3)->HasNode());
  EXPECT_FALSE(files->GetItem(-1)->HasNode());

  // A valid query without matches counts 0, which differs from the -1 of a query that gives no
  // node set.
  EXPECT_EQ(root->SelectNodes("missing")->GetCount(), 0);
  EXPECT_EQ(root->SelectNodes("[[")->GetCount(), -1);      // not a query
  EXPECT_EQ(root->SelectNodes("count(file)")->GetCount(), -1);  // not a node set
  EXPECT_EQ(CXmlNodes().GetCount(), -1);
  EXPECT_FALSE(CXmlNodes().GetItem(0)->HasNode());
}

TEST_F(XmlNodeTest, RemoveTakesTheSubtreeOut) {
  CXmlNodePtr root = Load("<r><a><b>1</b></a><c/></r>");
  // This handle is the only way back to the subtree once it has been taken out.
  CXmlNodePtr a = root->GetChild("a", 0);
  a->Remove();
  EXPECT_EQ(root->GetXml(), "<r><c/></r>");
  EXPECT_EQ(a->GetXml(), "<a><b>1</b></a>");  // still readable
  a->Remove();                                  // no parent: nothing happens
  root->GetChild("gone", 0)->Remove();
  EXPECT_EQ(root->GetXml(), "<r><c/></r>");
  root->AppendChild(*a);  // and it can be placed again
  EXPECT_EQ(root->GetXml(), "<r><c/><a><b>1</b></a></r>");
}

TEST_F(XmlNodeTest, AppendChildTakesNodesOfOtherDocumentsAsCopies) {
  CXmlNodePtr metadata = Load("<xmlRoot><client/></xmlRoot>");
  CXmlNodePtr client = metadata->GetChild("client", 0);
  {
    CXmlDocument section;
    ASSERT_TRUE(section.LoadXml("<qorserve xmlns:n='urn:n'><syncid>7</syncid><n:x/></qorserve>"));
    // The child comes from a document that ends with this block, so the checks below hold only if
    // the subtree was copied.
    client->AppendChild(*section.GetRootElement());
  }  // the other document is gone
  EXPECT_EQ(client->GetInnerXml(),
            "<qorserve xmlns:n=\"urn:n\"><syncid>7</syncid><n:x/></qorserve>");
  EXPECT_EQ(client->GetChild("qorserve", 0)->GetChild("syncid", 0)->GetInt(0), 7);

  // Within one document the node moves; never below itself.
  CXmlNodePtr qorserve = client->GetChild("qorserve", 0);
  // `client` is the parent of `qorserve`, so this request is refused and changes nothing.
  qorserve->AppendChild(*client);
  // Both nodes are in one tree, so `qorserve` moves out of `client`, which is left empty in the
  // markup below.
  metadata->AppendChild(*qorserve);
  EXPECT_EQ(metadata->GetXml(),
            "<xmlRoot><client/><qorserve xmlns:n=\"urn:n\"><syncid>7</syncid><n:x/></qorserve>"
            "</xmlRoot>");
}

TEST_F(XmlNodeTest, HandlesWithoutNodeFailQuietly) {
  CXmlNode none;
  std::string text = "kept";
  EXPECT_FALSE(none.GetText(&text));
  // GetText must not clear its output here, unlike a read that fails on an existing node.
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(none.SetText("x"));
  EXPECT_FALSE(none.SetInt(1));
  EXPECT_EQ(none.GetInt(5), 5);
  EXPECT_EQ(none.GetInt64(-5), -5);
  EXPECT_EQ(none.GetDouble(2.5), 2.5);
  EXPECT_TRUE(none.GetBool(true));
  EXPECT_EQ(none.GetString("d"), "d");
  EXPECT_EQ(none.GetXml(), "");
  // Creation is requested, but with no node there is no tree to create the element in.
  EXPECT_FALSE(none.GetChild("a", 1)->HasNode());
  EXPECT_FALSE(none.AddChild("a")->HasNode());
  EXPECT_EQ(none.SelectNodes("a")->GetCount(), -1);
  CXmlNodePtr root = Load("<r/>");
  // A missing node is tried in both roles, as the child and as the parent.
  root->AppendChild(none);
  none.AppendChild(*root);
  EXPECT_EQ(root->GetXml(), "<r/>");
}

TEST_F(XmlNodeTest, HandlesOutliveTheirDocument) {
  CXmlNodePtr child;
  {
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<r><a>1</a></r>"));
    child = doc.GetRootElement()->GetChild("a", 0);
    // Closing detaches the document object from its tree, but `child` still shares ownership and
    // keeps the tree alive.
    doc.Close();
    EXPECT_FALSE(doc.GetRootElement()->HasNode());
  }
  EXPECT_EQ(child->GetInt(0), 1);
  // The tree left behind can still be changed, not just read.
  child->AddChild("b");
  EXPECT_EQ(child->GetXml(), "<a>1<b/></a>");
}

}  // namespace
}  // namespace NvXml

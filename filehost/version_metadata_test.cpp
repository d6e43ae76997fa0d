/*
 * Builds one version's metadata, adds a client section, saves it below a test folder and checks
 * the result twice: byte for byte against the expected UTF-16 text, and by loading it again. The
 * first check pins element order, indentation and number format, the second that the loader
 * accepts what was saved.
 */
#include "filehost/version_metadata.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "testing/test_folder.h"
#include "testing/utf16_file.h"

namespace {

constexpr char kFid[] = "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9";

TEST(VersionMetadataTest, WritesTheMetadataFormat) {
  TestFolder folder;
  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::Open(folder.path());
  ASSERT_TRUE(root.ok());
  VersionMetadata values;
  values.uid = "5d0c9a1e-7b3f-4e26-a8d4-1f2e3d4c5b6a";
  values.total_pieces = 3;
  // More than 32 bits can hold; cut to 32 bits it would come out as 705032704.
  values.file_size = 5000000000;
  values.creation_date = 133497216000000000;
  values.hash = "A9993E364706816ABA3E25717850C26C9CD0D89D";
  NvXml::CXmlDocument document;
  ASSERT_TRUE(BuildVersionMetadata(values, &document));
  NvXml::CXmlDocument client;
  ASSERT_TRUE(client.LoadXml("<qorserve><syncid>s1</syncid></qorserve>"));
  // Has to follow BuildVersionMetadata for the section to come last. The element comes from
  // another document with its children, and is indented with the rest although its source had no
  // line breaks.
  document.GetRootElement()->AddChild("client")->AppendChild(*client.GetRootElement());
  ASSERT_TRUE(SaveVersionMetadata(document, *root, "", kFid).ok());

  std::string content;
  // The name is spelled out rather than taken from the layout functions, so the test also pins it
  // as the id plus ".xml". folder.path() has to end in a separator for this.
  platform::Result<std::string> content_read =
      platform::ReadWholeFile(folder.path() + kFid + ".xml");
  ASSERT_TRUE(content_read.ok()) << content_read.status().ToString();
  if (content_read.ok()) content = std::move(content_read).value();
  EXPECT_EQ(content, Utf16File("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                               "<xmlRoot>\n"
                               "  <version>1</version>\n"
                               "  <uid>5d0c9a1e-7b3f-4e26-a8d4-1f2e3d4c5b6a</uid>\n"
                               "  <totalpieces>3</totalpieces>\n"
                               "  <fsize>5000000000</fsize>\n"
                               "  <creationdate>133497216000000000</creationdate>\n"
                               "  <hash>A9993E364706816ABA3E25717850C26C9CD0D89D</hash>\n"
                               "  <client>\n"
                               "    <qorserve>\n"
                               "      <syncid>s1</syncid>\n"
                               "    </qorserve>\n"
                               "  </client>\n"
                               "</xmlRoot>\n"));
  NvXml::CXmlDocument loaded;
  ASSERT_TRUE(LoadVersionMetadata(*root, "", kFid, &loaded).ok());
  // The default of 0 differs from the stored size, so a missing element fails too.
  EXPECT_EQ(loaded.GetRootElement()->GetChild("fsize", 0)->GetInt64(0), 5000000000);
}

}  // namespace

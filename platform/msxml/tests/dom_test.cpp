/*
 * Loads short XML texts into a document and checks what can be read back through its elements, or
 * that a refused text leaves an error and no root. The accepted texts mix entities, character
 * references, CDATA and comments, since these are where the text returned differs from the markup.
 */
#include "platform/msxml/dom.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantra::msxml::XmlDocument;
using vantra::msxml::XmlElement;

TEST(XmlDocumentTest, ReadsElementsTheirNamesAndTexts) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- answer -->\n"
      "<root a=\"1\"><item>one &amp; &#x4E00;</item>text<item><![CDATA[<raw>]]><b>bold</b></item><empty/></root>"));
  const XmlElement root = doc.DocumentElement();
  ASSERT_TRUE(root.valid());
  EXPECT_EQ(root.NodeName(), "root");
  const auto children = root.ChildElements();
  // The loose text between the two items is not an element, so the root has three children.
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0].NodeName(), "item");
  // The reference to U+4E00 comes back as its three UTF-8 bytes, E4 B8 80.
  EXPECT_EQ(children[0].Text(), "one & \xE4\xB8\x80");
  // CDATA keeps its angle brackets as text, and the nested element's text follows in document
  // order.
  EXPECT_EQ(children[1].Text(), "<raw>bold");
  EXPECT_EQ(children[2].Text(), "");
  EXPECT_TRUE(children[2].ChildElements().empty());
}

TEST(XmlDocumentTest, RefusesDocumentTypesAndMalformedTexts) {
  const char* refused[] = {
      // entity expansion and external entities need a document type
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>",
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
      "<r><unclosed></r>",
      "",
      "just text",
      "<?xml version=\"1.0\"?>",
      // character references to no XML character: the text would not be UTF-8, or cut
      "<r>&#0;</r>",
      "<r>a&#x0;b</r>",
      "<r>&#xD800;</r>",
      "<r>&#xFFFE;</r>",
      "<r>&#x110000;</r>",
      "<r>&#4294967361;</r>",  // wraps to 'A' in 32 bits
      "<r a=\"&#1;\"/>",
      "<r>&#x;</r>",
      "<r>&#12a;</r>",
  };
  // A new document for each text keeps an earlier error from hiding a missing one.
  for (const char* text : refused) {
    XmlDocument doc;
    EXPECT_FALSE(doc.LoadXml(text)) << text;
    EXPECT_FALSE(doc.ParseError().empty()) << text;
    EXPECT_FALSE(doc.DocumentElement().valid()) << text;
  }
}

TEST(XmlDocumentTest, CharacterReferencesToRealCharactersAndLiteralSectionsAreRead) {
  XmlDocument doc;
  // U+10FFFF is the highest code point and U+E000 the first after the surrogates, so both sit on
  // the edge of the accepted ranges.
  ASSERT_TRUE(doc.LoadXml("<r>&#x41;&#66;&#x10FFFF;&#xe000;<![CDATA[&#0;]]><!-- &#0; --><?p &#0;?></r>"))
      << doc.ParseError();
  // The reference to 0 inside CDATA stays as four plain characters; the comment and the processing
  // instruction add nothing.
  EXPECT_EQ(doc.DocumentElement().Text(), "AB\xF4\x8F\xBF\xBF\xEE\x80\x80&#0;");
}

TEST(XmlDocumentTest, AFailedLoadDropsTheEarlierDocument) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml("<a><b>x</b></a>"));
  // The unclosed element makes this load fail after a good one, and the old root must not survive
  // it.
  EXPECT_FALSE(doc.LoadXml("<a>"));
  EXPECT_FALSE(doc.DocumentElement().valid());
  // A default element has no node and reports no children.
  EXPECT_TRUE(XmlElement().ChildElements().empty());
}

}  // namespace

/*
 * Checks a depth count made on raw XML text against the tree TinyXML builds from the same text,
 * and the parse function that refuses text nested too deeply. The count has to follow the parser's
 * rules for quotes, comments, encodings and errors, because counting too low would let deep text
 * reach the recursive parser.
 */
#include <gtest/gtest.h>

#include <string>

#include "libcommon/xmlparse.h"

namespace {

// The depth TinyXML's tree has, walked without recursion.
size_t depthOf(const std::string& text, TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN) {
    std::string padded = text;
    // A UTF-8 lead byte at the very end may step over up to three more bytes; the padding keeps
    // that step inside the buffer.
    padded.append(4, '\0');
    return XmlNestingDepth(padded.c_str(), encoding, 1000);
}

TEST(XmlNesting, CountsWhatTheParserNests) {
    struct Case {
        const char* name;
        std::string text;
        size_t depth;
    };
    // In the quoted-value row, taking the hidden end tags as real would close b and a, leaving c
    // and d at levels 1 and 2 instead of 3 and 4.
    const Case cases[] = {
        {"flat", "<a/><b></b>", 1},
        {"nested", "<a><b><c/></b><d></d></a>", 3},
        {"end tag hidden in a quoted value", "<a><b x=\"</b></a>\"><c><d></d></c></b></a>", 4},
        {"end tag hidden in a comment", "<a><!-- </a> --><b><c></c></b></a>", 3},
        {"end tag hidden in CDATA", "<a><![CDATA[</a>]]><b><c></c></b></a>", 3},
        {"end tag hidden in a declaration's value", "<a><?xml version=\"</a>\"?><b><c/></b></a>", 3},
        {"a declaration's other words end at '>'", "<a><?xml foo=\"><b><c></c></b></a>", 3},
        {"unknown node ends at '>'", "<a><!DOCTYPE x \"><b><c/></b></a>", 3},
        {"parsing stops at the first error", "<a><b></c><d><e></e></d></b></a>", 2},
        {"an unclosed element still nests", "<a><b><c>", 3},
        {"an element whose start tag fails is kept", "<a><b><c x=", 3},
        {"end tag of another name is an error", "<a></b><c><d></d></c>", 1},
        {"text around elements", "<a> x <b>y</b> z <c><d/></c></a>", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(depthOf(c.text), c.depth) << c.name;
        TiXmlDocument doc;
        // Parse's result is ignored since several rows are malformed; the partial tree it leaves
        // is what the count must match.
        doc.Parse(c.text.c_str());
        EXPECT_EQ(XmlTreeDepth(doc), c.depth) << c.name;
    }
}

TEST(XmlNesting, FollowsTheEncodingOfTheDeclaration) {
    // In UTF-8 a lead byte takes the next bytes with it, here the quote that
    // would end the value; in other encodings it is one byte.
    const std::string value = "<r a=\"\xe3\"/><b><c></c></b>";
    const std::string utf8 = "<?xml version=\"1.0\"?>" + value;
    const std::string gbk = "<?xml version=\"1.0\" encoding=\"gbk\"?>" + value;
    for (const std::string& text : {utf8, gbk}) {
        TiXmlDocument doc;
        doc.Parse(text.c_str());
        EXPECT_EQ(depthOf(text), XmlTreeDepth(doc)) << text;
    }
    EXPECT_EQ(depthOf(utf8), 1u);
    EXPECT_EQ(depthOf(gbk), 2u);
}

TEST(XmlNesting, StopsCountingPastTheLimit) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "<a>";
    text.append(4, '\0');
    // Above the limit the count is not exact, so it can only be compared with the limit.
    const size_t depth = XmlNestingDepth(text.c_str(), TIXML_ENCODING_UNKNOWN, 300);
    EXPECT_GT(depth, 300u);
    EXPECT_LT(depth, 400u);
}

TEST(XmlNesting, ParseRefusesTooDeepAndParsesTheRest) {
    std::string deep;
    // The <= gives one level more than allowed.
    for (size_t i = 0; i <= kMaxXmlDepth; ++i)
        deep += "<a>";
    TiXmlDocument doc;
    doc.SetValue("name.xml");
    EXPECT_FALSE(ParseXmlText(doc, deep));
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_PARSING_ELEMENT);
    EXPECT_EQ(doc.FirstChild(), nullptr);
    EXPECT_STREQ(doc.Value(), "name.xml");

    TiXmlDocument ok;
    // The explicit length keeps the zero byte inside the string. Parsing ends there, so the
    // unclosed <b> behind it causes neither an error nor a sibling.
    EXPECT_TRUE(ParseXmlText(ok, std::string("<r x=\"1\">t</r>\0<b>", 19)));
    ASSERT_NE(ok.RootElement(), nullptr);
    EXPECT_STREQ(ok.RootElement()->Attribute("x"), "1");
    EXPECT_EQ(ok.RootElement()->NextSiblingElement(), nullptr);
}

}  // namespace

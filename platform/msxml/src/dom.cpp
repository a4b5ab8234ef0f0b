#include "platform/msxml/dom.h"

#include <pugixml.hpp>

#include <cstdint>

namespace vantra::msxml {

namespace {

pugi::xml_node NodeOf(const void* node) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(node)));
}

void AppendText(const pugi::xml_node& node, std::string* out) {
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      *out += child.value();
    } else if (child.type() == pugi::node_element) {
      AppendText(child, out);
    }
  }
}

// A code point a character reference may name: XML's Char production.
bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Reads the character reference at text[0] ("&#...;"); false when it is malformed or names
// no character (the parser would write such a value out as bytes that are not UTF-8, or cut
// the text at a NUL).
bool ReadCharacterReference(std::string_view text, size_t* length) {
  size_t i = 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  const size_t digits_start = i;
  uint32_t value = 0;
  for (; i < text.size() && text[i] != ';'; ++i) {
    const char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) return false;  // before it can wrap
  }
  if (i == digits_start || i == text.size()) return false;
  *length = i + 1;
  return IsXmlChar(value);
}

// Checks every character reference of the markup, skipping the sections where "&#" is
// plain text (comments, CDATA, processing instructions).
bool CharacterReferencesAreValid(std::string_view text) {
  static constexpr struct {
    std::string_view open, close;
  } kLiteral[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
  size_t i = 0;
  while ((i = text.find_first_of("<&", i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    bool skipped = false;
    for (const auto& literal : kLiteral) {
      if (rest.substr(0, literal.open.size()) != literal.open) continue;
      const size_t end = text.find(literal.close, i + literal.open.size());
      if (end == std::string_view::npos) return true;  // unclosed: the parser refuses it
      i = end + literal.close.size();
      skipped = true;
      break;
    }
    if (skipped) continue;
    size_t length = 1;
    if (rest.substr(0, 2) == "&#" && !ReadCharacterReference(rest, &length)) return false;
    i += length;
  }
  return true;
}

}  // namespace

struct XmlDocument::Impl {
  pugi::xml_document document;
};

std::string XmlElement::NodeName() const { return valid() ? NodeOf(node_).name() : ""; }

std::string XmlElement::Text() const {
  std::string text;
  if (valid()) AppendText(NodeOf(node_), &text);
  return text;
}

std::vector<XmlElement> XmlElement::ChildElements() const {
  std::vector<XmlElement> children;
  if (!valid()) return children;
  for (const pugi::xml_node& child : NodeOf(node_).children()) {
    if (child.type() == pugi::node_element) children.push_back(XmlElement(child.internal_object()));
  }
  return children;
}

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
XmlDocument::~XmlDocument() = default;

bool XmlDocument::LoadXml(std::string_view text) {
  // The document type is kept as a node only so that it can be refused.
  const unsigned options = pugi::parse_default | pugi::parse_doctype | pugi::parse_declaration;
  const pugi::xml_parse_result result =
      impl_->document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  error_.clear();
  if (!result) {
    error_ = result.description();
  } else if (!CharacterReferencesAreValid(text)) {
    error_ = "a character reference names no XML character";
  } else if (impl_->document.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_doctype; })) {
    error_ = "document type declarations are not read";
  } else if (!impl_->document.document_element()) {
    error_ = "no root element";
  }
  if (error_.empty()) return true;
  impl_->document.reset();
  return false;
}

XmlElement XmlDocument::DocumentElement() const {
  const pugi::xml_node root = impl_->document.document_element();
  return root ? XmlElement(root.internal_object()) : XmlElement();
}

}  // namespace vantra::msxml

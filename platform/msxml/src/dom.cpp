#include "platform/msxml/dom.h"

#include <pugixml.hpp>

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

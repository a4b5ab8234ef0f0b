// An XML document object: load a UTF-8 text, walk its elements, read their names and texts.
//
// Documents are read without any document type: a text that declares one (an internal
// subset or an external DTD) is refused, so no entity is ever defined, expanded or fetched.
// Only the five predefined entities and character references are understood.
//
// Threading: a document and its elements are used by one thread at a time; elements are
// views into their document and live only as long as it does.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantra::msxml {

class XmlElement {
 public:
  XmlElement() = default;
  bool valid() const { return node_ != nullptr; }
  std::string NodeName() const;
  // The text of every text and CDATA node below the element, in document order.
  std::string Text() const;
  std::vector<XmlElement> ChildElements() const;

 private:
  friend class XmlDocument;
  explicit XmlElement(const void* node) : node_(node) {}
  const void* node_ = nullptr;
};

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Replaces the document with the one in text. False (and an empty document) when the text
  // is not well-formed, declares a document type, has a character reference to no XML
  // character (such as &#0; or &#xD800;) or has no element.
  bool LoadXml(std::string_view text);
  // The root element; invalid when nothing is loaded.
  XmlElement DocumentElement() const;
  // Why the last LoadXml failed.
  const std::string& ParseError() const { return error_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace vantra::msxml

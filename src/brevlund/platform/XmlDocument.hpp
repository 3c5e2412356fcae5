#pragma once
// Our thin layer over libxml2: a parsed XML document, handles to its elements,
// XPath queries, editing and UTF-8 serialisation. Nothing outside platform/
// sees a libxml2 type; the handles hold the node through a forward-declared
// pointer.
//
// The reading keeps what the timeline exchange needs and nothing more
// dangerous: no network, no DTD loading, no entity substitution, no XInclude,
// libxml2's default size and depth limits (no XML_PARSE_HUGE), and limits of
// our own on the nodes of a document, the attributes of one element and the
// namespace declarations in scope (see XmlLimits). The bytes are always read
// as UTF-8 whatever encoding the declaration names. White space that only
// indents elements is dropped, so that serialising with pretty printing
// indents the whole tree evenly; the declaration, the DOCTYPE, comments, CDATA
// sections, unknown elements and attributes are all kept.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;

namespace brevlund {

// An error of the XML document model or its XPath engine (a document that is
// not well-formed, an expression that does not compile, an edit that the tree
// cannot take). Its text is libxml2's own message, except for a query whose
// nodes pass the XPath engine's limit of about ten million (its text says
// that the timeline is too large) and for XmlLimitError below.
class XmlDocumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a document may hold at most. Reading refuses a larger one before it
// costs much time or memory: the parser's own checks of one element take time
// that grows with the square of its attributes, it looks every prefixed name
// up through the namespace declarations in scope, and every node costs well
// over a hundred bytes. A real timeline keeps far below all three.
struct XmlLimits {
    // The nodes of the tree: elements, their attributes (namespace
    // declarations included) with the text of their values, texts, CDATA
    // sections, comments, processing instructions and entity references.
    // An attribute thus counts two; white space that only indents elements
    // is no node.
    std::size_t nodes = 10'000'000;
    std::size_t attributesPerElement = 100;
    // The namespace declarations in scope at one element: its own xmlns and
    // xmlns:prefix attributes and those of its ancestors.
    std::size_t namespacesInScope = 100;
};

enum class XmlLimit { nodes, attributesPerElement, namespacesInScope };

// A document refused because it passes one of its XmlLimits. Its text names
// the limit; the reader of a particular kind of document may word it for its users.
class XmlLimitError : public XmlDocumentError {
  public:
    XmlLimitError(XmlLimit limit, const XmlLimits& limits);
    XmlLimit limit() const { return limit_; }

  private:
    XmlLimit limit_;
};

class XmlDocument;

// A handle to one element of an XmlDocument. It does not own the element and is
// valid as long as its document lives (detached elements included: the
// document keeps them until it is destroyed). A default handle refers to
// nothing; every operation other than the test for null needs an element.
class XmlElement {
  public:
    XmlElement() = default;
    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(const XmlElement&, const XmlElement&) = default;

    // The qualified name as written (prefix:name when the element has a prefix).
    std::string name() const;

    // Direct child elements with exactly this name, in document order.
    std::vector<XmlElement> children(std::string_view name) const;
    // Every direct child element, in document order.
    std::vector<XmlElement> childElements() const;
    // The first direct child element with this name, or a null handle.
    XmlElement firstChild(std::string_view name) const;
    // The parent element, or a null handle for the root and detached elements.
    XmlElement parent() const;

    // All text below the element concatenated (CDATA included, comments and
    // processing instructions skipped), untrimmed.
    std::string text() const;
    // The text of the first direct child with this name, or no value when there is none.
    std::optional<std::string> childText(std::string_view name) const;
    // The value of the attribute with exactly this name (no namespace), or no value.
    std::optional<std::string> attribute(std::string_view name) const;

    // The element nodes that an XPath expression selects with this element as
    // the context node, in document order. Throws XmlDocumentError; nothing of
    // the XPath engine's is printed on stderr.
    std::vector<XmlElement> select(std::string_view xpath) const;

    // The element's markup as a compact XML text (no declaration, no indentation added).
    std::string xmlString() const;

    // --- editing -----------------------------------------------------------
    // Replaces everything below the element by one text. Characters that XML
    // 1.0 cannot hold and malformed UTF-8 are dropped. Handles to the former
    // children stay valid (they become detached).
    void setText(std::string_view text);
    // Sets (or adds) an attribute; the value is cleaned like setText's text.
    void setAttribute(std::string_view name, std::string_view value);
    // Appends a new element with this name (and text) as the last child.
    XmlElement appendChild(std::string_view name);
    XmlElement appendChild(std::string_view name, std::string_view text);
    // Moves an element of the same document (detached or not) to be the last
    // child of this one.
    void append(XmlElement child);
    // Moves an element of the same document to the given index among all child
    // nodes of this one (text and comments count); index == childNodeCount()
    // appends. Throws XmlDocumentError for a larger index, another document's
    // element, or an element that contains this one.
    void insert(XmlElement child, std::size_t index);
    // Moves elements of the same document to stand, in the given order, as one
    // run from the given index among the child nodes of this one that stay;
    // index == their count appends. One walk over the children, however many
    // elements move. Throws XmlDocumentError as insert() does, and for an
    // element given twice, before anything moves.
    void insert(const std::vector<XmlElement>& children, std::size_t index);
    // The number of child nodes of any kind.
    std::size_t childNodeCount() const;
    // The index of this element among all child nodes of its parent, or no
    // value for a detached element.
    std::optional<std::size_t> indexInParent() const;
    // Removes the element (with everything below it) from its parent.
    void detach();
    // A deep copy, detached, belonging to the same document.
    XmlElement copy() const;

  private:
    friend class XmlDocument;
    explicit XmlElement(_xmlNode* node) : node_(node) {}
    _xmlNode* node_ = nullptr;
};

// A parsed XML document. Move-only; destroying it frees every element,
// detached ones included, so no handle may outlive it. One thread at a time
// uses a document and its elements: its queries share one XPath context.
class XmlDocument {
  public:
    // How a parsed document will be used. A document only read keeps short
    // texts inside their nodes (one allocation fewer for most of an xmeml
    // timeline's values); its elements then refuse every change.
    enum class Use { editing, readingOnly };

    // Parses the bytes as UTF-8 XML with the safe options above. Throws
    // XmlDocumentError with the parser's message when the bytes are not a
    // well-formed document, and XmlLimitError for a document that passes the
    // limits: a linear look over the bytes refuses nearly every such document
    // before the parser reads it, and the parser stops where its count of the
    // nodes it builds passes the limit.
    static XmlDocument parse(std::string_view bytes, Use use = Use::editing, const XmlLimits& limits = {});

    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    ~XmlDocument();

    // The root element, or a null handle (only for a document moved from).
    XmlElement root() const;
    // The element nodes an XPath expression selects from the document node.
    std::vector<XmlElement> select(std::string_view xpath) const;
    // A new detached element of this document, to be inserted or appended.
    // Throws XmlDocumentError for a document parsed only for reading.
    XmlElement createElement(std::string_view name);

    // The document as UTF-8 bytes: an XML declaration naming UTF-8, the
    // DOCTYPE, comments and processing instructions at the top level, and the
    // root; empty elements written as <a></a>. With pretty printing elements
    // are indented by two spaces, one per line (elements that hold text keep
    // their content on one line).
    std::string serialize(bool prettyPrinted = true) const;

  private:
    struct Impl;
    explicit XmlDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace brevlund

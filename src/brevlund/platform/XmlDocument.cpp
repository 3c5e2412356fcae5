#include "brevlund/platform/XmlDocument.hpp"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "brevlund/core/NumberText.hpp"
#include "brevlund/platform/XmlMarkupScan.hpp"
#include "brevlund/platform/XmlParseMemory.hpp"
#include "brevlund/platform/XmlUnicode.hpp"

namespace brevlund {

namespace {

void initialiseLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        XmlParseMemory::install();
        xmlInitParser();
    });
}

const xmlChar* xml(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::string fromXml(const xmlChar* text) {
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Takes ownership of a libxml2 string.
std::string takeXml(xmlChar* text) {
    std::string result = fromXml(text);
    if (text)
        xmlFree(text);
    return result;
}

std::string qualifiedName(const xmlNode* node) {
    std::string name = fromXml(node->name);
    if (node->ns && node->ns->prefix)
        return fromXml(node->ns->prefix) + ":" + name;
    return name;
}

bool hasName(const xmlNode* node, std::string_view name) {
    if (!node->ns || !node->ns->prefix)
        return name == reinterpret_cast<const char*>(node->name);
    return qualifiedName(node) == name;
}

std::string trimmedMessage(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The first error that a libxml2 operation reports through its structured handler.
struct ErrorCapture {
    std::string message;
    int line = 0;
    bool captured = false;
    // An XPath node set may not grow past ten million nodes (2^20 * 10 in
    // practice); the library reports that as running out of memory.
    bool nodeSetLimit = false;

    void take(const xmlError* error) {
        if (!error || error->level < XML_ERR_ERROR)
            return;
        if (error->domain == XML_FROM_XPATH && error->code == XML_ERR_NO_MEMORY && error->str1 &&
            std::string_view(error->str1).find("nodeset hit limit") != std::string_view::npos)
            nodeSetLimit = true;
        if (captured)
            return;
        captured = true;
        message = trimmedMessage(error->message);
        line = error->line;
    }
};

// Newer libxml2 versions hand the handlers a const error.
constexpr auto takeError = [](void* capture, auto* error) {
    static_cast<ErrorCapture*>(capture)->take(error);
};

void ignoreText(void*, const char*, ...) {}

// Some failures the library reports without the context they happened in (a
// node set grown past its limit among them) through the thread's structured
// handler, and a few only as plain text through its generic one; both print on
// stderr by default. While one operation runs, the first go to its capture and
// the others nowhere (what they say comes back as the operation's failure).
class ContextlessErrors {
  public:
    explicit ContextlessErrors(ErrorCapture& capture)
        : structured_(xmlStructuredError), structuredContext_(xmlStructuredErrorContext),
          generic_(xmlGenericError), genericContext_(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(&capture, takeError);
        xmlSetGenericErrorFunc(nullptr, ignoreText);
    }
    ~ContextlessErrors() {
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
        xmlSetGenericErrorFunc(genericContext_, generic_);
    }
    ContextlessErrors(const ContextlessErrors&) = delete;
    ContextlessErrors& operator=(const ContextlessErrors&) = delete;

  private:
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
    xmlGenericErrorFunc generic_;
    void* genericContext_;
};

void requireName(std::string_view name) {
    std::string text(name);
    if (text.empty() || text.find('\0') != std::string::npos || xmlValidateName(xml(text), 0) != 0)
        throw XmlDocumentError("Invalid XML name: " + text);
}

// What a document holds besides its tree; its _private points here.
struct DocumentState {
    // Nodes that were detached from the tree (or made detached): libxml2 frees
    // only what hangs in the document, so these are freed with the document
    // unless they have been put back somewhere.
    std::vector<xmlNodePtr> detached;
    // One XPath context for every query: making one registers the whole
    // function library each time.
    xmlXPathContextPtr xpath = nullptr;
    // Parsed with short texts kept inside their nodes, which the library's
    // editing functions would free as if they had been allocated.
    bool readingOnly = false;
};

DocumentState& stateOf(xmlDocPtr doc) {
    return *static_cast<DocumentState*>(doc->_private);
}

void keepDetached(xmlNodePtr node) {
    stateOf(node->doc).detached.push_back(node);
}

void requireEditable(xmlDocPtr doc) {
    if (stateOf(doc).readingOnly)
        throw XmlDocumentError("The XML document was read only for reading and cannot be changed.");
}

std::vector<XmlElement> evaluate(xmlDocPtr doc, xmlNodePtr context, std::string_view expression,
                                 XmlElement (*wrap)(xmlNodePtr)) {
    std::string text(expression);
    if (text.find('\0') != std::string::npos)
        throw XmlDocumentError("Invalid XPath expression.");
    DocumentState& state = stateOf(doc);
    if (!state.xpath) {
        state.xpath = xmlXPathNewContext(doc);
        if (!state.xpath)
            throw XmlDocumentError("Not enough memory for an XPath query.");
    }
    // The context starts each query as a new one would.
    xmlXPathContextPtr xpath = state.xpath;
    xpath->node = context;
    xpath->contextSize = -1;
    xpath->proximityPosition = -1;
    xpath->depth = 0;
    xpath->opCount = 0;
    ErrorCapture capture;
    xpath->userData = &capture;
    xpath->error = takeError;
    xmlXPathObjectPtr result = nullptr;
    {
        ContextlessErrors contextless(capture);
        result = xmlXPathEvalExpression(xml(text), xpath);
    }
    xpath->userData = nullptr;
    xpath->error = nullptr;
    if (!result) {
        if (capture.nodeSetLimit)
            throw XmlDocumentError(
                "The timeline is too large to read: its XML holds more than 10 million nodes.");
        throw XmlDocumentError("XPath error in " + text + ": " +
                               (capture.captured ? capture.message : std::string("invalid expression")));
    }
    std::vector<XmlElement> elements;
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        throw XmlDocumentError("XPath expression does not select nodes: " + text);
    }
    if (xmlNodeSetPtr nodes = result->nodesetval) {
        elements.reserve(static_cast<std::size_t>(nodes->nodeNr));
        for (int i = 0; i < nodes->nodeNr; ++i) {
            xmlNodePtr node = nodes->nodeTab[i];
            if (node && node->type == XML_ELEMENT_NODE)
                elements.push_back(wrap(node));
        }
    }
    xmlXPathFreeObject(result);
    return elements;
}

} // namespace

// --- XmlElement --------------------------------------------------------------

std::string XmlElement::name() const {
    return qualifiedName(node_);
}

std::vector<XmlElement> XmlElement::children(std::string_view name) const {
    std::vector<XmlElement> found;
    for (xmlNodePtr child = node_->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && hasName(child, name))
            found.push_back(XmlElement(child));
    }
    return found;
}

std::vector<XmlElement> XmlElement::childElements() const {
    std::vector<XmlElement> found;
    for (xmlNodePtr child = node_->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            found.push_back(XmlElement(child));
    }
    return found;
}

XmlElement XmlElement::firstChild(std::string_view name) const {
    for (xmlNodePtr child = node_->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && hasName(child, name))
            return XmlElement(child);
    }
    return XmlElement();
}

XmlElement XmlElement::parent() const {
    xmlNodePtr parent = node_->parent;
    return parent && parent->type == XML_ELEMENT_NODE ? XmlElement(parent) : XmlElement();
}

std::string XmlElement::text() const {
    return takeXml(xmlNodeGetContent(node_));
}

std::optional<std::string> XmlElement::childText(std::string_view name) const {
    XmlElement child = firstChild(name);
    if (!child)
        return std::nullopt;
    return child.text();
}

std::optional<std::string> XmlElement::attribute(std::string_view name) const {
    for (xmlAttrPtr attribute = node_->properties; attribute; attribute = attribute->next) {
        if (hasName(reinterpret_cast<const xmlNode*>(attribute), name))
            return takeXml(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)));
    }
    return std::nullopt;
}

std::vector<XmlElement> XmlElement::select(std::string_view xpath) const {
    return evaluate(node_->doc, node_, xpath, [](xmlNodePtr node) { return XmlElement(node); });
}

namespace {

// Writes a document or one node as UTF-8, empty elements as <a></a>, straight
// into the text with room for all of it set aside first: only the pages written
// are ever touched. In a buffer of the library's own, copied out at the end, a
// long document would fill twice as much new memory.
template <typename Write> std::string save(int options, std::size_t expectedSize, Write write) {
    std::string text;
    text.reserve(expectedSize);
    auto append = [](void* target, const char* bytes, int length) {
        try {
            static_cast<std::string*>(target)->append(bytes, static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        return length;
    };
    xmlSaveCtxtPtr context = xmlSaveToIO(append, nullptr, &text, "UTF-8", options | XML_SAVE_NO_EMPTY);
    if (!context)
        throw XmlDocumentError("The XML writer could not start.");
    long written = write(context);
    int closed = xmlSaveClose(context);
    if (written < 0 || closed < 0)
        throw XmlDocumentError("The XML document could not be written.");
    return text;
}

} // namespace

std::string XmlElement::xmlString() const {
    return save(0, 0, [&](xmlSaveCtxtPtr context) { return xmlSaveTree(context, node_); });
}

void XmlElement::setText(std::string_view text) {
    requireEditable(node_->doc);
    while (xmlNodePtr child = node_->children) {
        xmlUnlinkNode(child);
        keepDetached(child);
    }
    std::string kept = keepingXmlCharacters(text);
    if (kept.empty())
        return;
    if (kept.size() > static_cast<std::size_t>(INT_MAX))
        throw XmlDocumentError("Text too long for XML.");
    xmlNodePtr node = xmlNewDocTextLen(node_->doc, xml(kept), static_cast<int>(kept.size()));
    if (!node)
        throw XmlDocumentError("Not enough memory for XML text.");
    if (!xmlAddChild(node_, node)) {
        xmlFreeNode(node);
        throw XmlDocumentError("The XML text could not be added.");
    }
}

void XmlElement::setAttribute(std::string_view name, std::string_view value) {
    requireEditable(node_->doc);
    requireName(name);
    std::string key(name);
    std::string kept = keepingXmlCharacters(value);
    if (!xmlSetProp(node_, xml(key), xml(kept)))
        throw XmlDocumentError("The XML attribute could not be set.");
}

XmlElement XmlElement::appendChild(std::string_view name) {
    requireEditable(node_->doc);
    requireName(name);
    std::string text(name);
    xmlNodePtr node = xmlNewDocNode(node_->doc, nullptr, xml(text), nullptr);
    if (!node)
        throw XmlDocumentError("Not enough memory for an XML element.");
    if (!xmlAddChild(node_, node)) {
        xmlFreeNode(node);
        throw XmlDocumentError("The XML element could not be added.");
    }
    return XmlElement(node);
}

XmlElement XmlElement::appendChild(std::string_view name, std::string_view text) {
    XmlElement child = appendChild(name);
    child.setText(text);
    return child;
}

void XmlElement::append(XmlElement child) {
    insert(child, childNodeCount());
}

void XmlElement::insert(XmlElement child, std::size_t index) {
    requireEditable(node_->doc);
    if (!child || child.node_->doc != node_->doc)
        throw XmlDocumentError("An XML element can only move within its own document.");
    for (xmlNodePtr ancestor = node_; ancestor; ancestor = ancestor->parent) {
        if (ancestor == child.node_)
            throw XmlDocumentError("An XML element cannot contain itself.");
    }
    // The index counts the children without the moving one.
    std::size_t count = childNodeCount() - (child.node_->parent == node_ ? 1 : 0);
    if (index > count)
        throw XmlDocumentError("XML child index out of range.");
    if (child.node_->parent) {
        xmlUnlinkNode(child.node_);
        keepDetached(child.node_);
    }
    if (index == count) {
        if (!xmlAddChild(node_, child.node_))
            throw XmlDocumentError("The XML element could not be added.");
        return;
    }
    xmlNodePtr next = node_->children;
    for (std::size_t i = 0; i < index; ++i)
        next = next->next;
    if (!xmlAddPrevSibling(next, child.node_))
        throw XmlDocumentError("The XML element could not be inserted.");
}

void XmlElement::insert(const std::vector<XmlElement>& children, std::size_t index) {
    requireEditable(node_->doc);
    std::unordered_set<xmlNodePtr> moving;
    std::unordered_set<xmlNodePtr> ancestors;
    for (xmlNodePtr ancestor = node_; ancestor; ancestor = ancestor->parent)
        ancestors.insert(ancestor);
    std::size_t staying = childNodeCount();
    for (const XmlElement& child : children) {
        if (!child || child.node_->doc != node_->doc)
            throw XmlDocumentError("An XML element can only move within its own document.");
        if (ancestors.count(child.node_))
            throw XmlDocumentError("An XML element cannot contain itself.");
        if (!moving.insert(child.node_).second)
            throw XmlDocumentError("An XML element can only move to one place.");
        if (child.node_->parent == node_)
            --staying;
    }
    if (index > staying)
        throw XmlDocumentError("XML child index out of range.");
    for (const XmlElement& child : children) {
        if (child.node_->parent) {
            xmlUnlinkNode(child.node_);
            keepDetached(child.node_);
        }
    }
    xmlNodePtr next = node_->children;
    for (std::size_t i = 0; i < index; ++i)
        next = next->next;
    for (const XmlElement& child : children) {
        if (!(next ? xmlAddPrevSibling(next, child.node_) : xmlAddChild(node_, child.node_)))
            throw XmlDocumentError("The XML element could not be inserted.");
    }
}

std::size_t XmlElement::childNodeCount() const {
    std::size_t count = 0;
    for (xmlNodePtr child = node_->children; child; child = child->next)
        ++count;
    return count;
}

std::optional<std::size_t> XmlElement::indexInParent() const {
    if (!node_->parent)
        return std::nullopt;
    std::size_t index = 0;
    for (xmlNodePtr sibling = node_->parent->children; sibling; sibling = sibling->next, ++index) {
        if (sibling == node_)
            return index;
    }
    return std::nullopt;
}

void XmlElement::detach() {
    requireEditable(node_->doc);
    if (!node_->parent)
        return;
    xmlUnlinkNode(node_);
    keepDetached(node_);
}

XmlElement XmlElement::copy() const {
    requireEditable(node_->doc);
    xmlNodePtr node = xmlDocCopyNode(node_, node_->doc, 1);
    if (!node)
        throw XmlDocumentError("Not enough memory to copy an XML element.");
    keepDetached(node);
    return XmlElement(node);
}

// --- XmlDocument -------------------------------------------------------------

struct XmlDocument::Impl {
    xmlDocPtr doc = nullptr;
    DocumentState state;
    std::size_t parsedSize = 0; // the bytes it was read from
    // Where the parsed tree lies; released after the document is freed.
    XmlParseMemory::ArenaHandle arena;

    ~Impl() {
        if (state.xpath)
            xmlXPathFreeContext(state.xpath);
        // A node may have been detached more than once.
        std::vector<xmlNodePtr> roots;
        for (xmlNodePtr node : state.detached) {
            if (node->parent == nullptr)
                roots.push_back(node);
        }
        std::sort(roots.begin(), roots.end());
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        for (xmlNodePtr node : roots)
            xmlFreeNode(node);
        if (doc)
            xmlFreeDoc(doc);
        arena.reset();
    }
};

XmlDocument::XmlDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

namespace {

std::string limitText(XmlLimit limit, const XmlLimits& limits) {
    if (limit == XmlLimit::nodes)
        return "The XML document holds more than " + integerText(static_cast<std::int64_t>(limits.nodes)) +
               " nodes.";
    if (limit == XmlLimit::attributesPerElement)
        return "An element of the XML document holds more than " +
               integerText(static_cast<std::int64_t>(limits.attributesPerElement)) + " attributes.";
    return "The XML document declares more than " +
           integerText(static_cast<std::int64_t>(limits.namespacesInScope)) + " namespaces at once.";
}

// One parse as the parser's callbacks see it: the first error, the count of
// the nodes built so far and the namespace declarations in scope. The parser
// context's _private points here, and the library hands it on to the contexts
// it makes for the text of entities.
struct ParseState {
    ErrorCapture capture;
    XmlLimits limits;
    std::size_t nodes = 0;
    // An attribute-list declaration may add declarations that the look over
    // the bytes cannot see.
    NamespaceScope scope;
    std::optional<XmlLimit> passed;

    // Whether a node with this many attributes, of which `namespaces` are
    // declarations, may be built; the parser is stopped (and builds nothing
    // more) once a limit is passed.
    bool admit(xmlParserCtxtPtr parser, std::size_t attributes, std::size_t namespaces = 0) {
        if (!passed && attributes > limits.attributesPerElement)
            passed = XmlLimit::attributesPerElement;
        if (!passed && scope.inScope() + namespaces > limits.namespacesInScope)
            passed = XmlLimit::namespacesInScope;
        nodes += 1 + 2 * attributes;
        if (!passed && nodes > limits.nodes)
            passed = XmlLimit::nodes;
        if (passed)
            xmlStopParser(parser);
        return !passed;
    }
};

ParseState* parseStateOf(void* context) {
    return static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// The tree builder's own callbacks, each counting what it builds. The text
// callbacks join a text to the node before it where they can; only a new
// node counts.
void buildElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                  int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                  const xmlChar** attributes) {
    ParseState* state = parseStateOf(context);
    const auto namespacesDeclared = static_cast<std::size_t>(namespaceCount);
    const std::size_t declared = namespacesDeclared + static_cast<std::size_t>(attributeCount);
    if (state) {
        if (!state->admit(static_cast<xmlParserCtxtPtr>(context), declared, namespacesDeclared))
            return;
        state->scope.open(namespacesDeclared);
    }
    xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount,
                          defaultedCount, attributes);
}

void closeElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    ParseState* state = parseStateOf(context);
    if (state)
        state->scope.close();
    xmlSAX2EndElementNs(context, localName, prefix, uri);
}

template <void (*build)(void*, const xmlChar*, int)>
void buildText(void* context, const xmlChar* text, int length) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    const xmlNode* before = parser->node ? parser->node->last : nullptr;
    build(context, text, length);
    ParseState* state = parseStateOf(context);
    if (state && parser->node && parser->node->last != before)
        state->admit(parser, 0);
}

void buildComment(void* context, const xmlChar* text) {
    ParseState* state = parseStateOf(context);
    if (!state || state->admit(static_cast<xmlParserCtxtPtr>(context), 0))
        xmlSAX2Comment(context, text);
}

void buildInstruction(void* context, const xmlChar* target, const xmlChar* data) {
    ParseState* state = parseStateOf(context);
    if (!state || state->admit(static_cast<xmlParserCtxtPtr>(context), 0))
        xmlSAX2ProcessingInstruction(context, target, data);
}

void buildReference(void* context, const xmlChar* name) {
    ParseState* state = parseStateOf(context);
    if (!state || state->admit(static_cast<xmlParserCtxtPtr>(context), 0))
        xmlSAX2Reference(context, name);
}

struct FreeParser {
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};
struct FreeDocument {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

} // namespace

XmlLimitError::XmlLimitError(XmlLimit limit, const XmlLimits& limits)
    : XmlDocumentError(limitText(limit, limits)), limit_(limit) {}

XmlDocument XmlDocument::parse(std::string_view bytes, Use use, const XmlLimits& limits) {
    initialiseLibxml();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw XmlDocumentError("The XML document is too large.");
    // Before the parser builds anything: a refused document costs one pass
    // over its bytes.
    if (std::optional<XmlLimit> passed = scanPastLimits(bytes, limits))
        throw XmlLimitError(*passed, limits);
    XmlParseMemory::ArenaHandle arena = XmlParseMemory::makeArena();
    ParseState state;
    state.limits = limits;
    // Freed before the arena that holds what they built.
    std::unique_ptr<xmlParserCtxt, FreeParser> context(xmlNewParserCtxt());
    if (!context)
        throw XmlDocumentError("Not enough memory to read XML.");
    context->_private = &state;
    xmlSAXHandlerPtr sax = context->sax;
    sax->serror = [](void* data, auto* error) {
        if (ParseState* parse = parseStateOf(data))
            parse->capture.take(error);
    };
    sax->startElementNs = buildElement;
    sax->endElementNs = closeElement;
    sax->characters = buildText<xmlSAX2Characters>;
    sax->cdataBlock = buildText<xmlSAX2CDataBlock>;
    sax->comment = buildComment;
    sax->processingInstruction = buildInstruction;
    sax->reference = buildReference;
    // Never XML_PARSE_NOENT, DTD loading, XInclude or XML_PARSE_HUGE; the
    // encoding is forced to UTF-8 and the declaration's is ignored.
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING | (use == Use::readingOnly ? XML_PARSE_COMPACT : 0);
    // Handed over in pieces: read from memory the parser would first copy
    // the whole text, and then convert it once more into UTF-8. It drops a
    // UTF-8 byte order mark only from text it already holds when it switches
    // to UTF-8, so that is done here.
    std::string_view unread = bytes;
    if (unread.substr(0, 3) == "\xEF\xBB\xBF")
        unread.remove_prefix(3);
    auto readPiece = [](void* source, char* buffer, int length) {
        auto* rest = static_cast<std::string_view*>(source);
        const std::size_t size = std::min(rest->size(), static_cast<std::size_t>(std::max(length, 0)));
        if (size > 0)
            std::memcpy(buffer, rest->data(), size);
        rest->remove_prefix(size);
        return static_cast<int>(size);
    };
    std::unique_ptr<xmlDoc, FreeDocument> doc;
    {
        XmlParseMemory::Active inArena(*arena);
        doc.reset(xmlCtxtReadIO(context.get(), readPiece, nullptr, &unread, nullptr, "UTF-8", options));
    }
    // A stopped parser may hand back what it had built as if it were whole.
    if (state.passed)
        throw XmlLimitError(*state.passed, limits);
    const bool wellFormed = context->wellFormed != 0;
    ErrorCapture& capture = state.capture;
    if (!capture.captured) {
        if (const xmlError* last = xmlCtxtGetLastError(context.get()); last && last->level >= XML_ERR_ERROR)
            capture.take(last);
    }
    context.reset();
    if (!doc || !wellFormed || !xmlDocGetRootElement(doc.get())) {
        std::string message =
            capture.captured ? capture.message : std::string("The document is not well-formed");
        if (capture.line > 0)
            message += " (line " + std::to_string(capture.line) + ")";
        throw XmlDocumentError("The XML document could not be read: " + message + ".");
    }
    auto impl = std::make_unique<Impl>();
    impl->doc = doc.release();
    impl->doc->_private = &impl->state;
    impl->state.readingOnly = use == Use::readingOnly;
    impl->parsedSize = bytes.size();
    impl->arena = std::move(arena);
    return XmlDocument(std::move(impl));
}

XmlElement XmlDocument::root() const {
    if (!impl_)
        return XmlElement();
    xmlNodePtr root = xmlDocGetRootElement(impl_->doc);
    return root ? XmlElement(root) : XmlElement();
}

std::vector<XmlElement> XmlDocument::select(std::string_view xpath) const {
    if (!impl_)
        return {};
    return evaluate(impl_->doc, reinterpret_cast<xmlNodePtr>(impl_->doc), xpath,
                    [](xmlNodePtr node) { return XmlElement(node); });
}

XmlElement XmlDocument::createElement(std::string_view name) {
    requireEditable(impl_->doc);
    requireName(name);
    std::string text(name);
    xmlNodePtr node = xmlNewDocNode(impl_->doc, nullptr, xml(text), nullptr);
    if (!node)
        throw XmlDocumentError("Not enough memory for an XML element.");
    impl_->state.detached.push_back(node);
    return XmlElement(node);
}

std::string XmlDocument::serialize(bool prettyPrinted) const {
    if (!impl_)
        return {};
    // Indenting a document read without white space makes it up to about two
    // and a half times as long.
    const std::size_t expectedSize = impl_->parsedSize * 3 + 65536;
    return save(prettyPrinted ? XML_SAVE_FORMAT : 0, expectedSize,
                [&](xmlSaveCtxtPtr context) { return xmlSaveDoc(context, impl_->doc); });
}

} // namespace brevlund

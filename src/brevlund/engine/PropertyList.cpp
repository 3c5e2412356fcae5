/*
 * Turns the bytes of a property list, in binary or XML form, into a Json value. parse() picks the
 * form by the leading magic: binary input goes to a reader that checks the trailer first and then
 * follows object references from the top object, while XML input is parsed into a document whose
 * elements are converted recursively. Both forms give dates as seconds from the start of 2001,
 * refuse repeated dictionary keys and limit nesting. Malformed content ends in PropertyListError
 * rather than a partial value.
 */
#include "brevlund/engine/PropertyList.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "brevlund/core/NumberText.hpp"
#include "brevlund/platform/XmlDocument.hpp"

namespace brevlund::PropertyList {

namespace {

constexpr std::string_view binaryMagic = "bplist00";
constexpr std::size_t trailerSize = 32;
// The root counts as depth 0 in both forms, so depth 256 is accepted and 257 fails. The limit
// bounds the recursion and with it the use of the stack.
constexpr int maximumDepth = 256;

// Being noreturn, it can stand as the last statement of a function or case that has to return a
// value.
[[noreturn]] void fail(const std::string& what) {
    throw PropertyListError("Property list: " + what);
}

// Appends one code point in one to four bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC. It
// does no checking of its own; utf16() rejects lone surrogates before calling it.
void appendUTF8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// --- binary form -------------------------------------------------------------

class BinaryReader {
  public:
    // Checks the trailer once so that later reads can rely on it: sizes lie in 1 to 8, the top
    // object exists, and the whole offset table fits between the object data and the trailer. The
    // reader keeps only a view, so the bytes have to outlive it.
    explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {
        if (bytes.size() < binaryMagic.size() + trailerSize ||
            bytes.substr(0, binaryMagic.size()) != binaryMagic)
            fail("not a binary property list");
        const std::size_t trailer = bytes.size() - trailerSize;
        offsetSize_ = byte(trailer + 6);
        refSize_ = byte(trailer + 7);
        const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        const std::uint64_t tableOffset = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            fail("bad trailer sizes");
        if (objectCount == 0 || top >= objectCount)
            fail("bad object count");
        if (tableOffset < binaryMagic.size() || tableOffset > trailer)
            fail("bad offset table position");
        // Dividing the room instead of multiplying the count avoids overflow with a huge
        // objectCount. It also bounds the size of visiting_ below by the length of the file.
        if (objectCount > (trailer - tableOffset) / offsetSize_)
            fail("offset table exceeds the file");
        objectCount_ = objectCount;
        tableOffset_ = static_cast<std::size_t>(tableOffset);
        top_ = top;
        // Each reference of an unshared tree takes at least one byte, so a
        // file cannot legitimately expand into more values than it has bytes.
        budget_ = 2 * bytes.size() + 64;
        visiting_.assign(static_cast<std::size_t>(objectCount), false);
    }

    // Uses up budget_, which is not reset, so a reader is meant for a single read.
    Json read() { return object(top_, 0); }

  private:
    std::uint8_t byte(std::size_t position) const { return static_cast<std::uint8_t>(bytes_[position]); }

    // Reads up to eight bytes, most significant first: 01 02 gives 258. It does no bounds check;
    // callers establish the range beforehand.
    std::uint64_t bigEndian(std::size_t position, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | byte(position + i);
        return value;
    }

    // Bytes of object data lie between the magic and the offset table.
    void need(std::size_t position, std::uint64_t size) const {
        // Comparing against the remaining room, rather than adding position and size, keeps a very
        // large size from wrapping round and passing.
        if (position > tableOffset_ || size > tableOffset_ - position)
            fail("object runs past its data");
    }

    // Looks up where an object starts. The result lies at or after the end of the magic and before
    // the offset table, so its marker byte can be read without a further check.
    std::size_t objectOffset(std::uint64_t ref) const {
        if (ref >= objectCount_)
            fail("reference out of range");
        const std::uint64_t offset =
            bigEndian(tableOffset_ + static_cast<std::size_t>(ref) * offsetSize_, offsetSize_);
        if (offset < binaryMagic.size() || offset >= tableOffset_)
            fail("object offset out of range");
        return static_cast<std::size_t>(offset);
    }

    // The element count of a string, data or container marker at `position`,
    // and the position of its first element.
    std::uint64_t count(std::size_t& position) const {
        // A low nibble below 15 is the count itself. At 15 an integer object follows: 5F 10 14 has
        // the marker 5F, then 10 for a one-byte integer, then 14, so the count is 20 and position
        // ends three bytes on.
        const std::uint8_t low = byte(position) & 0x0F;
        ++position;
        if (low != 0x0F)
            return low;
        need(position, 1);
        const std::uint8_t marker = byte(position);
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            fail("bad length");
        const std::size_t size = std::size_t{1} << (marker & 0x0F);
        need(position + 1, size);
        const std::uint64_t value = bigEndian(position + 1, size);
        // An eight-byte integer is signed in this format, so a set top bit would mean a negative
        // length.
        if (size == 8 && (value >> 63))
            fail("bad length");
        position += 1 + size;
        return value;
    }

    // Reads n references and moves position past them. The room check comes before the vector is
    // allocated, so a false count cannot ask for more entries than the data could hold.
    std::vector<std::uint64_t> refs(std::size_t& position, std::uint64_t n) {
        if (n > (tableOffset_ - std::min(position, tableOffset_)) / refSize_)
            fail("references run past the data");
        // Objects may be shared, and each use is expanded anew. Thirty nested arrays that each
        // name the next one twice would take few bytes yet give about 2^30 values; charging every
        // reference read to budget_ stops that. A 100-byte file may read 264 references.
        if (n > budget_)
            fail("property list expands too far");
        budget_ -= n;
        std::vector<std::uint64_t> values(static_cast<std::size_t>(n));
        for (auto& v : values) {
            v = bigEndian(position, refSize_);
            position += refSize_;
        }
        return values;
    }

    Json object(std::uint64_t ref, int depth) {
        if (depth > maximumDepth)
            fail("nesting too deep");
        const std::size_t start = objectOffset(ref);
        // The flag is set only while the object is being expanded, so it catches an object that
        // contains itself. Two references to the same object side by side are fine, since the flag
        // is cleared between them.
        if (visiting_[static_cast<std::size_t>(ref)])
            fail("reference cycle");
        visiting_[static_cast<std::size_t>(ref)] = true;
        Json value = scalarOrContainer(start, depth);
        visiting_[static_cast<std::size_t>(ref)] = false;
        return value;
    }

    // Decodes the object at position by the high nibble of its marker; the low nibble holds a size
    // or count. Containers call object() for their elements, which applies the depth, cycle and
    // range checks to each.
    Json scalarOrContainer(std::size_t position, int depth) {
        const std::uint8_t marker = byte(position);
        const std::uint8_t low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08)
                return false;
            if (marker == 0x09)
                return true;
            fail("unsupported marker");
        case 0x1: {
            if (low > 4)
                fail("bad integer size");
            // The low nibble is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
            const std::size_t size = std::size_t{1} << low;
            need(position + 1, size);
            if (size == 16) {
                // The value is the low eight bytes; the high ones only carry the sign.
                const std::uint64_t high = bigEndian(position + 1, 8);
                const std::uint64_t value = bigEndian(position + 9, 8);
                if (high == 0)
                    return value;
                // High bytes that are all ones are a valid sign extension only if the low half is
                // negative too. Values from 2^63 up to 2^64 - 1 have a zero high half and come
                // back unsigned above.
                if (high == ~std::uint64_t{0} && (value >> 63))
                    return std::bit_cast<std::int64_t>(value);
                fail("integer out of range");
            }
            const std::uint64_t value = bigEndian(position + 1, size);
            // Only the eight-byte form is signed. Shorter ones are unsigned, so 10 FF is 255 and
            // not -1.
            if (size == 8)
                return std::bit_cast<std::int64_t>(value);
            return static_cast<std::int64_t>(value);
        }
        case 0x2: {
            if (low == 2) {
                need(position + 1, 4);
                return static_cast<double>(
                    std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(position + 1, 4))));
            }
            if (low == 3) {
                need(position + 1, 8);
                return std::bit_cast<double>(bigEndian(position + 1, 8));
            }
            fail("bad real size");
        }
        case 0x3:
            if (marker != 0x33)
                fail("bad date");
            need(position + 1, 8);
            // The date becomes a plain number, so the caller cannot tell it from a real. xmlDate()
            // yields the same unit.
            return std::bit_cast<double>(bigEndian(position + 1, 8));
        case 0x4: {
            std::size_t at = position;
            const std::uint64_t n = count(at);
            need(at, n);
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at);
            return Json::binary(std::vector<std::uint8_t>(data, data + n));
        }
        case 0x5: {
            std::size_t at = position;
            const std::uint64_t n = count(at);
            need(at, n);
            return std::string(bytes_.substr(at, static_cast<std::size_t>(n)));
        }
        case 0x6: {
            std::size_t at = position;
            const std::uint64_t n = count(at);
            // n counts 16-bit units, so the byte length is twice that; the check keeps the
            // doubling from overflowing.
            if (n > std::numeric_limits<std::uint64_t>::max() / 2)
                fail("bad length");
            need(at, 2 * n);
            return utf16(at, static_cast<std::size_t>(n));
        }
        case 0xA: {
            std::size_t at = position;
            const std::uint64_t n = count(at);
            const auto elements = refs(at, n);
            Json array = Json::array();
            for (std::uint64_t element : elements)
                array.push_back(object(element, depth + 1));
            return array;
        }
        case 0xD: {
            std::size_t at = position;
            const std::uint64_t n = count(at);
            if (n > std::numeric_limits<std::uint64_t>::max() / 2)
                fail("bad length");
            // The key references come first, then the value references. With n = 2 the order is k0
            // k1 v0 v1, and entry 0 pairs all[0] with all[2].
            const auto all = refs(at, 2 * n);
            Json dictionary = Json::object();
            for (std::size_t i = 0; i < n; ++i) {
                Json key = object(all[i], depth + 1);
                if (!key.is_string())
                    fail("dictionary key is not a string");
                const std::string name = key.get<std::string>();
                // Without this check a later entry would silently replace an earlier one.
                if (dictionary.contains(name))
                    fail("repeated dictionary key");
                dictionary[name] = object(all[n + i], depth + 1);
            }
            return dictionary;
        }
        default:
            fail("unsupported marker");
        }
    }

    Json utf16(std::size_t position, std::size_t units) const {
        std::string text;
        text.reserve(units);
        for (std::size_t i = 0; i < units; ++i) {
            std::uint32_t unit = static_cast<std::uint32_t>(bigEndian(position + 2 * i, 2));
            if (unit >= 0xD800 && unit < 0xDC00) {
                if (i + 1 >= units)
                    fail("unpaired surrogate");
                const auto low = static_cast<std::uint32_t>(bigEndian(position + 2 * (i + 1), 2));
                if (low < 0xDC00 || low >= 0xE000)
                    fail("unpaired surrogate");
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600. The extra increment skips the second unit.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (unit >= 0xDC00 && unit < 0xE000) {
                fail("unpaired surrogate");
            }
            appendUTF8(text, unit);
        }
        return text;
    }

    std::string_view bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::size_t tableOffset_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t budget_ = 0;
    std::vector<bool> visiting_;
};

// --- XML form ----------------------------------------------------------------

std::string_view trimmed(std::string_view text) {
    // Strips the four white space characters of XML. The result is a view into the text passed in.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

Json xmlInteger(std::string_view text) {
    text = trimmed(text);
    if (auto value = parseInteger(text))
        return *value;
    // Second attempt for numbers that parseInteger() does not take, such as 18446744073709551615,
    // which fits only an unsigned 64-bit value. from_chars does not accept a leading plus, so it
    // is removed first.
    std::uint64_t unsignedValue = 0;
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), unsignedValue);
    // The end pointer has to reach the end of the text, or trailing characters such as those in
    // "12x" would go unnoticed.
    if (!text.empty() && result.ec == std::errc{} && result.ptr == text.data() + text.size())
        return unsignedValue;
    fail("bad integer");
}

Json xmlReal(std::string_view text) {
    text = trimmed(text);
    if (auto value = parseDouble(text))
        return *value;
    fail("bad real");
}

// Decodes base64, skipping white space. Six bits come in per character and a byte goes out once
// eight are gathered: for "TWE=", T and W give 0x4D with four bits left, and E completes 0x61. The
// last two bits are dropped.
Json xmlData(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t accumulator = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=') {
            // Once padding is seen, only more padding or white space may follow.
            padding = true;
            continue;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        else
            fail("bad data");
        if (padding)
            fail("bad data");
        // Older bits shift out of the top without harm, as only the lowest bits, fewer than 14,
        // are still to be used.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    return Json::binary(std::move(bytes));
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year with 1 March as 0. Adding -3 to an unsigned month wraps to the right result.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days; 719468 moves the origin from 0000-03-01 to 1970-01-01.
    // For 2001-01-01 the era is 5 and doe is 306, which gives 11323.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Json xmlDate(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ, the form property lists write.
    text = trimmed(text);
    // The length is tested first, so the fixed positions after it can be indexed.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        fail("bad date");
    auto field = [&](std::size_t at, std::size_t size) {
        auto value = parseInteger(text.substr(at, size));
        if (!value || *value < 0)
            fail("bad date");
        return *value;
    };
    const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    // Second 60 is let through for leap seconds and gives the same number as the start of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        fail("bad date");
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                              daysFromCivil(2001, 1, 1);
    // 2001-01-02T00:00:10Z is one day and ten seconds, so 86410; earlier dates come out negative.
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// Converts one element and, for containers, its children one level deeper. String text and keys
// are used as they stand, while numbers and dates are trimmed by their own functions.
Json xmlValue(const XmlElement& element, int depth) {
    if (depth > maximumDepth)
        fail("nesting too deep");
    const std::string name = element.name();
    if (name == "dict") {
        Json dictionary = Json::object();
        const auto children = element.childElements();
        if (children.size() % 2 != 0)
            fail("dictionary key without value");
        // Children alternate between key and value, so the even ones have to be keys. The parity
        // check above makes i + 1 a valid index.
        for (std::size_t i = 0; i < children.size(); i += 2) {
            if (children[i].name() != "key")
                fail("dictionary entry without key");
            const std::string key = children[i].text();
            if (dictionary.contains(key))
                fail("repeated dictionary key");
            dictionary[key] = xmlValue(children[i + 1], depth + 1);
        }
        return dictionary;
    }
    if (name == "array") {
        Json array = Json::array();
        for (const XmlElement& child : element.childElements())
            array.push_back(xmlValue(child, depth + 1));
        return array;
    }
    if (name == "string")
        return element.text();
    if (name == "integer")
        return xmlInteger(element.text());
    if (name == "real")
        return xmlReal(element.text());
    if (name == "true")
        return true;
    if (name == "false")
        return false;
    if (name == "data")
        return xmlData(element.text());
    if (name == "date")
        return xmlDate(element.text());
    fail("unknown element " + name);
}

} // namespace

Json parseBinary(std::string_view bytes) {
    return BinaryReader(bytes).read();
}

Json parseXML(std::string_view bytes) {
    try {
        const XmlDocument document = XmlDocument::parse(bytes);
        const XmlElement root = document.root();
        if (!root || root.name() != "plist")
            fail("not a property list");
        const auto children = root.childElements();
        if (children.size() != 1)
            fail("a property list holds one value");
        return xmlValue(children.front(), 0);
    } catch (const XmlDocumentError& e) {
        // Turns a parser error into PropertyListError, so a caller meets the same type as for a
        // malformed list.
        fail(e.what());
    }
}

Json parse(std::string_view bytes) {
    // substr() shortens its result when the input has fewer than eight bytes, so short or empty
    // input fails the comparison and goes to the XML parser.
    if (bytes.substr(0, binaryMagic.size()) == binaryMagic)
        return parseBinary(bytes);
    return parseXML(bytes);
}

} // namespace brevlund::PropertyList

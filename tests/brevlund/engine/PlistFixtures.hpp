/*
 * Turns values into property list bytes and text for a parser to be tested on. Each adding method
 * of BinaryPlist encodes one object and appends it to objects_, so its reference is its index
 * there, and containers are given the references of their children. build() lays the objects out
 * in that order, then adds the offset table and the trailer. References and keys are not checked,
 * which lets a test make broken lists as easily as good ones. binaryFeatures() and xmlFeatures()
 * write one record in the two forms, so that the results of reading them can be compared.
 */
#pragma once
// Hand-built property lists for the tests: a minimal binary ("bplist00")
// writer and an XML writer, and both forms of an AudioFeatureSet as the
// older feature cache stored it.

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "brevlund/core/NumberText.hpp"
#include "brevlund/features/FeatureRecords.hpp"

namespace plistfixture {

// Objects are added one by one; each add returns the object's reference.
// References are two bytes, offsets four.
class BinaryPlist {
  public:
    // The low nibble 3 of the marker means 2^3 = 8 bytes. A negative value goes out in two's
    // complement: -5 becomes seven bytes FF and a last byte FB.
    int integer(std::int64_t value) {
        std::string o(1, '\x13');
        putBig(o, static_cast<std::uint64_t>(value), 8);
        return add(std::move(o));
    }
    // The braces matter: they make a string of these two characters, while parentheses would pick
    // the count-and-character constructor and repeat the value 16 times.
    int smallInteger(std::uint8_t value) { return add(std::string{'\x10', static_cast<char>(value)}); }
    int bigUnsigned(std::uint64_t value) { // the 16-byte form
        std::string o(1, '\x14');
        // The zero upper half keeps the value positive; in the 8-byte form 18446744073709551615
        // would have the same bits as -1.
        putBig(o, 0, 8);
        putBig(o, value, 8);
        return add(std::move(o));
    }
    int real(double value) {
        std::string o(1, '\x23');
        putBig(o, std::bit_cast<std::uint64_t>(value), 8);
        return add(std::move(o));
    }
    int real32(float value) {
        std::string o(1, '\x22');
        putBig(o, std::bit_cast<std::uint32_t>(value), 4);
        return add(std::move(o));
    }
    int boolean(bool value) { return add(std::string(1, value ? '\x09' : '\x08')); }
    int ascii(const std::string& text) { return add(marker(0x50, text.size()) + text); }
    // The count is in UTF-16 code units, not bytes or characters: a character outside the basic
    // plane counts as two. Surrogates are written as given, paired or not.
    int utf16(const std::u16string& text) {
        std::string o = marker(0x60, text.size());
        for (char16_t c : text)
            putBig(o, c, 2);
        return add(std::move(o));
    }
    int data(const std::string& bytes) { return add(marker(0x40, bytes.size()) + bytes); }
    int uid(std::uint8_t value) { return add(std::string{'\x80', static_cast<char>(value)}); }
    // Only the low 16 bits of a reference are written, so a list has to stay within 65536 objects.
    int array(const std::vector<int>& refs) {
        std::string o = marker(0xA0, refs.size());
        for (int r : refs)
            putBig(o, static_cast<std::uint64_t>(r), 2);
        return add(std::move(o));
    }
    // The count is of pairs, and the format puts all key references before the value references,
    // hence the two loops. The entries {1, 2} and {3, 4} are written as 1, 3, 2, 4.
    int dict(const std::vector<std::pair<int, int>>& entries) {
        std::string o = marker(0xD0, entries.size());
        for (const auto& e : entries)
            putBig(o, static_cast<std::uint64_t>(e.first), 2);
        for (const auto& e : entries)
            putBig(o, static_cast<std::uint64_t>(e.second), 2);
        return add(std::move(o));
    }
    // A reference to an object added later (for cycles): reserve, then set.
    int reserve() { return add(std::string()); }
    void set(int ref, int copyOf) {
        objects_[static_cast<std::size_t>(ref)] = objects_[static_cast<std::size_t>(copyOf)];
    }
    // Replaces the bytes in an existing slot, so the reference handed out earlier stays good and
    // may itself appear in refs.
    void setArray(int ref, const std::vector<int>& refs) {
        std::string o = marker(0xA0, refs.size());
        for (int r : refs)
            putBig(o, static_cast<std::uint64_t>(r), 2);
        objects_[static_cast<std::size_t>(ref)] = std::move(o);
    }

    std::string build(int top) const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects_) {
            // Offsets count from the start of the file, magic included, so the first object is at
            // 8.
            offsets.push_back(out.size());
            out += o;
        }
        const std::uint64_t tableOffset = out.size();
        for (auto offset : offsets)
            putBig(out, offset, 4);
        // The trailer is the last 32 bytes: these six zeros, two sizes and three 8-byte numbers.
        // The sizes must match the widths passed to putBig() for the table and for references. The
        // tests patch the trailer by its distance from the end, so its layout must not move.
        out.append(6, '\0');
        out += '\x04'; // offset size
        out += '\x02'; // reference size
        putBig(out, objects_.size(), 8);
        putBig(out, static_cast<std::uint64_t>(top), 8);
        putBig(out, tableOffset, 8);
        return out;
    }

  private:
    // Appends the lowest bytes of the value, highest first: 0x0102 in 2 bytes gives 01 02. Higher
    // bits are dropped.
    static void putBig(std::string& out, std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    // A count up to 14 shares the marker byte with the type; nibble 15 says that the count follows
    // as an integer object. Three array elements give A3, twenty give AF, 13 and eight bytes
    // ending in hex 14.
    static std::string marker(std::uint8_t type, std::size_t count) {
        if (count < 15)
            return std::string(1, static_cast<char>(type | count));
        std::string o(1, static_cast<char>(type | 0x0F));
        o += '\x13';
        putBig(o, count, 8);
        return o;
    }
    int add(std::string encoded) {
        objects_.push_back(std::move(encoded));
        return static_cast<int>(objects_.size() - 1);
    }
    std::vector<std::string> objects_;
};

// The features as the older cache stored them: a dictionary with one member per field.
inline std::string binaryFeatures(const brevlund::AudioFeatureSet& set) {
    BinaryPlist p;
    // Each call adds a new string object, so a key used by many landmarks is stored once for each
    // of them.
    auto key = [&](const char* name) { return p.ascii(name); };
    std::vector<int> envelope;
    for (double v : set.envelope)
        envelope.push_back(p.real(v));
    std::vector<int> bands;
    for (const auto& band : set.bands) {
        // Band values take four bytes here, while xmlFeatures() widens them to double, which is
        // exact.
        std::vector<int> values;
        for (float v : band)
            values.push_back(p.real32(v));
        bands.push_back(p.array(values));
    }
    std::vector<int> landmarks;
    for (const auto& l : set.landmarks)
        landmarks.push_back(p.dict({{key("hash"), p.integer(l.hash)}, {key("time"), p.real(l.time)}}));
    std::vector<int> windows;
    for (const auto& w : set.windows)
        windows.push_back(p.dict({{key("start"), p.real(w.start)},
                                  {key("duration"), p.real(w.duration)},
                                  {key("information"), p.real(w.information)}}));
    // The keys and values are added while the argument is built, before dict() runs, so the top
    // dictionary is the last object.
    const int top = p.dict({{key("version"), p.integer(set.version)},
                            {key("duration"), p.real(set.duration)},
                            {key("envelope"), p.array(envelope)},
                            {key("envelopeRate"), p.real(set.envelopeRate)},
                            {key("bands"), p.array(bands)},
                            {key("spectralRate"), p.real(set.spectralRate)},
                            {key("landmarks"), p.array(landmarks)},
                            {key("windows"), p.array(windows)},
                            {key("quality"), p.real(set.quality)},
                            {key("silenceFraction"), p.real(set.silenceFraction)}});
    return p.build(top);
}

// The text has to read back as the same double, since the records are compared for equality.
inline std::string xmlReal(double v) {
    return "<real>" + brevlund::shortestText(v) + "</real>";
}

inline std::string xmlFeatures(const brevlund::AudioFeatureSet& set) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n";
    x += "<key>version</key><integer>" + brevlund::integerText(set.version) + "</integer>\n";
    x += "<key>duration</key>" + xmlReal(set.duration) + "\n";
    x += "<key>envelope</key><array>";
    for (double v : set.envelope)
        x += xmlReal(v);
    x += "</array>\n<key>envelopeRate</key>" + xmlReal(set.envelopeRate) + "\n<key>bands</key><array>\n";
    for (const auto& band : set.bands) {
        x += "<array>";
        for (float v : band)
            x += xmlReal(v);
        x += "</array>\n";
    }
    x += "</array>\n<key>spectralRate</key>" + xmlReal(set.spectralRate) + "\n<key>landmarks</key><array>\n";
    for (const auto& l : set.landmarks)
        x += "<dict><key>hash</key><integer>" + brevlund::integerText(l.hash) + "</integer><key>time</key>" +
             xmlReal(l.time) + "</dict>\n";
    x += "</array>\n<key>windows</key><array>\n";
    for (const auto& w : set.windows)
        x += "<dict><key>start</key>" + xmlReal(w.start) + "<key>duration</key>" + xmlReal(w.duration) +
             "<key>information</key>" + xmlReal(w.information) + "</dict>\n";
    // The extra member has no counterpart in binaryFeatures(). The record read from this text must
    // still equal the original, so unknown keys have to be passed over.
    x += "</array>\n<key>quality</key>" + xmlReal(set.quality) + "\n<key>silenceFraction</key>" +
         xmlReal(set.silenceFraction) +
         "\n<key>unknownMember</key><string>ignored</string>\n</dict>\n</plist>\n";
    return x;
}

} // namespace plistfixture

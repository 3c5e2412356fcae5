/*
 * Converts an AudioFeatureSet to one file image and back. Saving builds the whole image in a
 * Writer, hashes it, appends the digest and hands it over in a single write. Loading reads the
 * whole file, proves its length, magic and digest, and only then lets a Reader walk the fields;
 * the value tests come last. The bytes carry no field names, so load and store must visit the
 * fields in the same order and with the same widths. A failed test throws CacheError wherever it
 * happens, and no partly filled set leaves load.
 */
#include "brevlund/features/AudioFeatureCache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "brevlund/core/FileIO.hpp"
#include "brevlund/platform/Sha256.hpp"

namespace brevlund::AudioFeatureCache {

namespace {

// Its length counts too: the Reader starts just past it, and the size computed in store includes
// its 8 bytes.
constexpr std::string_view magic = "QNAF0001";
constexpr std::size_t digestSize = 32;

// A sequential little-endian reader over the body (the file less its digest).
class Reader {
  public:
    // Skips the magic without looking at it. The body must hold at least those 8 bytes, or
    // remaining() would wrap below zero; load tests the length first.
    explicit Reader(std::string_view body) : body_(body), position_(magic.size()) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return body_.size() - position_; }

    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    double f64() { return std::bit_cast<double>(u64()); }
    float f32() { return std::bit_cast<float>(u32()); }

    // A count of elements of the given size, tested against the bytes that
    // remain before any storage is reserved for them.
    std::size_t count(std::size_t elementBytes) {
        const std::uint64_t n = u64();
        if (n >> 63)
            throw CacheError();
        // Dividing the remainder avoids the overflow that multiplying n could cause. With 20 bytes
        // left and 8-byte elements, 20 / 8 = 2, so a count of 3 is rejected.
        if (n > remaining() / elementBytes)
            throw CacheError();
        return static_cast<std::size_t>(n);
    }

    std::vector<double> doubles() {
        // The count is consumed first, and it has already shown that enough bytes remain for the
        // loop below.
        std::vector<double> values(count(8));
        for (double& v : values)
            v = f64();
        return values;
    }

    std::vector<float> floats() {
        std::vector<float> values(count(4));
        for (float& v : values)
            v = f32();
        return values;
    }

  private:
    std::uint64_t take(std::size_t bytes) {
        // Tested before position_ moves, so position_ never passes the end of the body.
        if (remaining() < bytes)
            throw CacheError();
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            // The first byte is the lowest: 01 02 00 00 reads as 1 + 2 * 256 = 513. Without the
            // unsigned cast, a byte of 0x80 or more could be sign-extended and set all the higher
            // bits.
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(body_[position_ + i])) << (8 * i);
        }
        position_ += bytes;
        return value;
    }

    // Borrowed: the string behind the view must outlive the reader.
    std::string_view body_;
    std::size_t position_;
};

class Writer {
  public:
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    void f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
    void raw(std::string_view bytes) { bytes_.append(bytes); }

    void doubles(const std::vector<double>& values) {
        u64(values.size());
        for (double v : values)
            f64(v);
    }
    void floats(const std::vector<float>& values) {
        u64(values.size());
        for (float v : values)
            f32(v);
    }

    // Handed out for changes, so that store can reserve space and append the digest to the same
    // string.
    std::string& bytes() { return bytes_; }

  private:
    void put(std::uint64_t value, std::size_t count) {
        char buffer[8];
        for (std::size_t i = 0; i < count; ++i)
            buffer[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        bytes_.append(buffer, count);
    }

    std::string bytes_;
};

void check(bool condition) {
    if (!condition)
        throw CacheError();
}

} // namespace

// An empty list passes its tests. Landmark hashes are not tested, since any 32 bits are a possible
// hash, and quality and window information may be negative.
bool passesValueTests(const AudioFeatureSet& set) {
    auto finite = [](double v) { return std::isfinite(v); };
    if (set.version != 1)
        return false;
    if (!finite(set.duration) || !(set.duration > 0))
        return false;
    if (!finite(set.envelopeRate) || !(set.envelopeRate > 0))
        return false;
    if (!finite(set.spectralRate) || !(set.spectralRate > 0))
        return false;
    if (!finite(set.quality))
        return false;
    if (!finite(set.silenceFraction) || set.silenceFraction < 0 || set.silenceFraction > 1)
        return false;
    if (!std::all_of(set.envelope.begin(), set.envelope.end(), finite))
        return false;
    for (const auto& band : set.bands) {
        if (!std::all_of(band.begin(), band.end(), [](float v) { return std::isfinite(v); }))
            return false;
    }
    for (const AudioLandmark& l : set.landmarks) {
        if (!finite(l.time) || l.time < 0) // -0.0 passes
            return false;
    }
    for (const InformativeWindow& w : set.windows) {
        if (!finite(w.start) || w.start < 0 || !finite(w.duration) || !(w.duration > 0) || !finite(w.information))
            return false;
    }
    return true;
}

AudioFeatureSet load(const std::filesystem::path& location) {
    const std::string file = readWholeFile(location);
    // At least 8 + 32 = 40 bytes; this also keeps the subtraction that finds the end of the body
    // from wrapping.
    check(file.size() >= magic.size() + digestSize);
    check(std::string_view(file).substr(0, magic.size()) == magic);
    const std::string_view body = std::string_view(file).substr(0, file.size() - digestSize);
    const Sha256Digest digest = sha256(body.data(), body.size());
    check(std::memcmp(digest.data(), file.data() + body.size(), digestSize) == 0);

    Reader reader(body);
    const std::uint64_t version = reader.u64();
    check((version >> 63) == 0);
    AudioFeatureSet set;
    set.duration = reader.f64();
    set.envelopeRate = reader.f64();
    set.spectralRate = reader.f64();
    set.quality = reader.f64();
    set.silenceFraction = reader.f64();
    set.envelope = reader.doubles();
    // A band takes at least the 8 bytes of its own count, even when empty, so this bounds the
    // reservation by the file's size.
    const std::size_t bandCount = reader.count(8);
    set.bands.reserve(bandCount);
    for (std::size_t k = 0; k < bandCount; ++k)
        set.bands.push_back(reader.floats());
    // 12 is the size in the file, 4 for the hash and 8 for the time; the struct in memory may be
    // larger through padding.
    const std::size_t landmarkCount = reader.count(12);
    set.landmarks.resize(landmarkCount);
    for (AudioLandmark& l : set.landmarks) {
        l.hash = reader.u32();
        l.time = reader.f64();
    }
    const std::size_t windowCount = reader.count(24);
    set.windows.resize(windowCount);
    for (InformativeWindow& w : set.windows) {
        w.start = reader.f64();
        w.duration = reader.f64();
        w.information = reader.f64();
    }
    // Bytes left over after the last window mean that the layout does not match, even though the
    // digest does.
    check(reader.position() == body.size());

    check(version == 1);
    // Set before the value tests, which reject any other version.
    set.version = 1;
    check(passesValueTests(set));
    return set;
}

void store(const AudioFeatureSet& features, const std::filesystem::path& location) {
    if (features.version != 1)
        throw CacheError();
    Writer writer;
    // Magic, version, five floats, four counts and the digest, then the lists.
    std::size_t size = 120 + 8 * features.envelope.size() + 12 * features.landmarks.size() +
                       24 * features.windows.size() + 8 * features.bands.size();
    for (const auto& band : features.bands)
        size += 4 * band.size();
    // The size is exact: 8 magic + 8 version + 40 for five floats + 32 for four counts + 32 digest
    // = 120, plus the lists. The string therefore need not grow, even for the digest.
    writer.bytes().reserve(size);

    writer.raw(magic);
    writer.u64(1);
    writer.f64(features.duration);
    writer.f64(features.envelopeRate);
    writer.f64(features.spectralRate);
    writer.f64(features.quality);
    writer.f64(features.silenceFraction);
    writer.doubles(features.envelope);
    writer.u64(features.bands.size());
    for (const auto& band : features.bands)
        writer.floats(band);
    writer.u64(features.landmarks.size());
    for (const AudioLandmark& l : features.landmarks) {
        writer.u32(l.hash);
        writer.f64(l.time);
    }
    writer.u64(features.windows.size());
    for (const InformativeWindow& w : features.windows) {
        writer.f64(w.start);
        writer.f64(w.duration);
        writer.f64(w.information);
    }
    std::string& bytes = writer.bytes();
    // Must be taken before the append, because the digest covers only the bytes in front of it.
    const Sha256Digest digest = sha256(bytes.data(), bytes.size());
    bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    writeFileAtomically(location, std::string_view(bytes));
}

} // namespace brevlund::AudioFeatureCache

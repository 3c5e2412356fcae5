/*
 * Writes and reads back the manifest that accompanies a cached sample file, and decides whether
 * the pair still fits its source. Encoding goes through the JSON library, while decoding uses a
 * single-pass scanner that keeps slices of the text and converts them at the end. The reuse test
 * runs decoding first, then compares the signature, checks the manifest's numbers against each
 * other and finally against the size of the sample file. Any failure along that path becomes a
 * cache miss rather than an error.
 */
#include "brevlund/audio/AnalysisSignalCache.hpp"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

#include "brevlund/core/FileIO.hpp"

namespace brevlund::AnalysisSignalCache {

namespace {
// The bound is exclusive: the largest accepted count is 2^61 - 1, and four times that is 2^63 - 4,
// which still fits a signed 64-bit offset.
constexpr std::int64_t frameCountLimit = std::int64_t{1} << 61; // keeps 4 * frameCount inside a file offset
constexpr std::int64_t samplesPerEnvelopeValue = 80;
} // namespace

std::filesystem::path sampleFile(const std::filesystem::path& cacheDirectory, const std::string& cacheKey) {
    return cacheDirectory / (cacheKey + ".f32");
}

std::filesystem::path manifestFile(const std::filesystem::path& cacheDirectory, const std::string& cacheKey) {
    return cacheDirectory / (cacheKey + ".audio.json");
}

std::string encodeManifest(const Manifest& manifest) {
    Json envelope = Json::array();
    // Each value passes the finite check because JSON has no notation for infinity or NaN.
    for (double value : manifest.envelope)
        envelope.push_back(json::finite(value, "envelope value"));
    Json object{{"signature", manifest.signature.toJson()},
                {"frameCount", manifest.frameCount},
                {"envelope", std::move(envelope)},
                {"stream", manifest.stream},
                {"channel", manifest.channel},
                {"backend", manifest.backend}};
    return json::dump(object);
}

namespace {

// The manifest of a long file holds hundreds of thousands of envelope values,
// and a cache hit must cost a small fraction of a decode. This reader walks the
// JSON text itself, validating it as it goes, converts the envelope's numbers
// with from_chars, and hands only the small values to the JSON library.
class ManifestScanner {
  public:
    // Only a view is kept, so the text must outlive the scanner.
    explicit ManifestScanner(std::string_view text) : text_(text) {}

    Manifest read() {
        // These are undecoded slices of the text, and an empty optional marks a key not yet seen.
        // A repeated key simply overwrites the earlier slice, so the last one wins.
        std::optional<std::string_view> signature, frameCount, stream, channel, backend;
        std::optional<std::vector<double>> envelope;
        space();
        expect('{');
        space();
        if (!take('}')) {
            for (;;) {
                space();
                const std::string_view key = rawString();
                space();
                expect(':');
                space();
                // rawString returns the token with its quotes, which is why the names compared
                // here carry them too.
                if (key == "\"envelope\"") {
                    envelope = numberArray();
                } else {
                    const std::size_t start = at_;
                    // Skipping validates the value while finding its end, so even an ignored key
                    // with malformed content rejects the manifest.
                    skipValue(0);
                    const std::string_view value = text_.substr(start, at_ - start);
                    if (key == "\"signature\"")
                        signature = value;
                    else if (key == "\"frameCount\"")
                        frameCount = value;
                    else if (key == "\"stream\"")
                        stream = value;
                    else if (key == "\"channel\"")
                        channel = value;
                    else if (key == "\"backend\"")
                        backend = value;
                }
                space();
                if (take('}'))
                    break;
                expect(',');
            }
        }
        space();
        // Only white space may follow the closing brace; a second value or leftover bytes after it
        // are refused.
        if (at_ != text_.size())
            fail();
        if (!signature || !frameCount || !envelope || !stream || !channel || !backend)
            fail();

        Manifest manifest;
        // Type checks happen only now, on the small slices; the envelope was already converted
        // during the walk.
        manifest.signature = MediaFileSignature::fromJson(json::parse(*signature));
        manifest.frameCount = json::asInt64(json::parse(*frameCount));
        manifest.envelope = std::move(*envelope);
        manifest.stream = json::asInt64(json::parse(*stream));
        manifest.channel = json::asInt64(json::parse(*channel));
        manifest.backend = json::asString(json::parse(*backend));
        return manifest;
    }

  private:
    // Bounds the recursion of skipValue, so deeply nested input ends in a format error instead of
    // exhausting the stack.
    static constexpr int depthLimit = 64;

    [[noreturn]] static void fail() { throw JsonFormatError("malformed analysis manifest"); }

    bool atEnd() const { return at_ >= text_.size(); }
    // The NUL given at the end equals no character that the grammar tests for, so callers can peek
    // without checking the end first.
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    bool take(char c) {
        if (peek() != c || atEnd())
            return false;
        ++at_;
        return true;
    }
    void expect(char c) {
        if (!take(c))
            fail();
    }
    void space() {
        while (!atEnd() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // A string token with its quotes; escapes checked, not decoded. Keys of the
    // manifest never need escapes, so the raw text compares directly.
    std::string_view rawString() {
        const std::size_t start = at_;
        expect('"');
        for (;;) {
            if (atEnd())
                fail();
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"')
                break;
            // JSON forbids raw control characters inside strings; they have to be escaped.
            if (c < 0x20)
                fail();
            if (c == '\\') {
                if (atEnd())
                    fail();
                const char e = text_[at_++];
                // Exactly four hex digits must follow; whether they form a valid character is left
                // to the JSON library for the slices it parses.
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (atEnd() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
                            fail();
                        ++at_;
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    fail();
                }
            }
        }
        return text_.substr(start, at_ - start);
    }

    // A number token by the JSON grammar.
    std::string_view numberToken() {
        const std::size_t start = at_;
        take('-');
        // A leading zero stands alone: for 012 the token ends after the 0, and the caller then
        // fails on the 1 where it expects a comma or a closing bracket.
        if (take('0')) {
        } else if (peek() >= '1' && peek() <= '9') {
            while (std::isdigit(static_cast<unsigned char>(peek())))
                ++at_;
        } else {
            fail();
        }
        if (take('.')) {
            if (!std::isdigit(static_cast<unsigned char>(peek())))
                fail();
            while (std::isdigit(static_cast<unsigned char>(peek())))
                ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            if (!std::isdigit(static_cast<unsigned char>(peek())))
                fail();
            while (std::isdigit(static_cast<unsigned char>(peek())))
                ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    std::vector<double> numberArray() {
        std::vector<double> values;
        expect('[');
        space();
        // The empty array is settled before the loop, so that inside it a value must follow every
        // comma and a trailing comma fails.
        if (take(']'))
            return values;
        for (;;) {
            space();
            const std::string_view token = numberToken();
            double value = 0;
            // from_chars ignores the locale and needs no terminator, so it can work directly on
            // the slice. The end check makes sure that the whole token was used.
            const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
            // A number beyond the double range cannot be a finite envelope value.
            if (error != std::errc() || end != token.data() + token.size())
                fail();
            values.push_back(value);
            space();
            if (take(']'))
                return values;
            expect(',');
        }
    }

    void literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            fail();
        at_ += word.size();
    }

    // Advances past one value of any type. The outermost value has depth 0 and each array or
    // object adds one, so values at depth 64 still pass and those at 65 fail.
    void skipValue(int depth) {
        if (depth > depthLimit)
            fail();
        switch (peek()) {
        case '"':
            rawString();
            return;
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        case '[':
            ++at_;
            space();
            if (take(']'))
                return;
            for (;;) {
                space();
                skipValue(depth + 1);
                space();
                if (take(']'))
                    return;
                expect(',');
            }
        case '{':
            ++at_;
            space();
            if (take('}'))
                return;
            for (;;) {
                space();
                rawString();
                space();
                expect(':');
                space();
                skipValue(depth + 1);
                space();
                if (take('}'))
                    return;
                expect(',');
            }
        default:
            // Anything that starts no other value must be a number; stray characters and the end
            // of the text fail in there.
            numberToken();
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

Manifest decodeManifest(std::string_view text) {
    return ManifestScanner(text).read();
}

std::optional<PreparedAudio> reuse(const MediaFileSignature& current,
                                   const std::filesystem::path& manifestPath,
                                   const std::filesystem::path& samplePath) noexcept {
    try {
        // The scanner's views point into the file's text, and all of them are used up before
        // decodeManifest returns. A missing file or malformed manifest that throws here ends in
        // the catch below.
        Manifest manifest = decodeManifest(readWholeFile(manifestPath));
        // Compared field by field; the time as an exact double.
        if (manifest.signature.canonicalPath != current.canonicalPath ||
            manifest.signature.size != current.size ||
            manifest.signature.modificationTime != current.modificationTime ||
            manifest.signature.analysisVersion != current.analysisVersion) {
            return std::nullopt;
        }
        if (manifest.frameCount < 1 || manifest.frameCount >= frameCountLimit)
            return std::nullopt;
        // The integer division drops a last incomplete block: 80050 frames need exactly 1000
        // envelope values, not 1001.
        if (static_cast<std::int64_t>(manifest.envelope.size()) !=
            manifest.frameCount / samplesPerEnvelopeValue) {
            return std::nullopt;
        }
        for (double value : manifest.envelope) {
            if (!std::isfinite(value))
                return std::nullopt;
        }
        // The record keeps them as int; anything wider cannot be ours.
        if (manifest.stream < 0 || manifest.channel < 0 || manifest.stream > INT_MAX ||
            manifest.channel > INT_MAX) {
            return std::nullopt;
        }
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(samplePath, error);
        // Four bytes per sample, so 80050 frames require exactly 320200 bytes. A truncated or
        // overlong sample file is caught here, before a later read could run into it.
        if (error || size != static_cast<std::uintmax_t>(manifest.frameCount) * 4)
            return std::nullopt;

        PreparedAudio prepared;
        prepared.signature = current;
        prepared.envelope = std::move(manifest.envelope);
        // No uncached holder is passed, so each read opens the sample file by its path.
        prepared.pcm = AnalysisPCM(samplePath, sampleRate, manifest.frameCount);
        // The range test above makes these narrowing casts lossless.
        prepared.selectedStream = static_cast<int>(manifest.stream);
        prepared.selectedChannel = static_cast<int>(manifest.channel);
        prepared.backend = manifest.backend;
        return prepared;
    } catch (...) {
        // The function is noexcept, so an exception of any type has to stop here; the caller just
        // sees a miss.
        return std::nullopt;
    }
}

} // namespace brevlund::AnalysisSignalCache

#pragma once
// Deterministic synthetic recordings for the accuracy tests and benchmarks:
// speech-like signals, music-like signals and music built from loops at the
// analysis rate, and the transforms that turn a stretch of a reference
// recording into what a camera would have heard (offset, clock drift, gain,
// echo, a room's reverberation, band-limiting, fractional delay, noise at a
// given signal-to-noise ratio).
//
// Everything is driven by SeededRandom, so the same seed gives the same
// samples on every machine up to the last bits of the maths library.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "SeededRandom.hpp"

namespace testsignals {

inline constexpr int sampleRate = 8000;

namespace detail {

inline double gaussian(SeededRandom& random) {
    // Box-Muller; 1 - unit() keeps the logarithm finite.
    const double u = 1.0 - random.unit();
    const double v = random.unit();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
}

// Adds a harmonic complex whose fundamental glides linearly from f0 to f1 and
// whose harmonic amplitudes come from `amplitude(k, frequency)`; `envelope(x)`
// shapes it over x in [0, 1). sin(k phi) comes from the Chebyshev recurrence,
// so each sample costs one sine and one cosine.
template <typename Amplitude, typename Envelope>
void addHarmonics(std::vector<float>& out, std::size_t start, std::size_t length, double f0, double f1,
                  Amplitude amplitude, Envelope envelope, int harmonicLimit = 1000, double phase = 0) {
    constexpr double nyquistGuard = 3800;
    const int maxHarmonics = std::min(harmonicLimit, static_cast<int>(nyquistGuard / std::min(f0, f1)));
    std::vector<double> gains(static_cast<std::size_t>(maxHarmonics) + 1, 0.0);
    // The fundamental's phase as a unit phasor (starting at `phase`), turned
    // by a step that is updated with the glide every 32 samples and
    // renormalised then.
    double c1 = std::cos(phase), s1 = std::sin(phase), stepC = 1, stepS = 0;
    for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(length);
        if (i % 32 == 0) {
            const double f = f0 + (f1 - f0) * x;
            for (int k = 1; k <= maxHarmonics; ++k) {
                gains[static_cast<std::size_t>(k)] = k * f < nyquistGuard ? amplitude(k, k * f) : 0.0;
            }
            stepC = std::cos(2 * std::numbers::pi * f / sampleRate);
            stepS = std::sin(2 * std::numbers::pi * f / sampleRate);
            const double norm = std::sqrt(c1 * c1 + s1 * s1);
            c1 /= norm, s1 /= norm;
        }
        double previous = 0, current = s1, sum = 0;
        for (int k = 1; k <= maxHarmonics; ++k) {
            sum += gains[static_cast<std::size_t>(k)] * current;
            const double next = 2 * c1 * current - previous;
            previous = current;
            current = next;
        }
        out[start + i] += static_cast<float>(envelope(x) * sum);
        const double c = c1 * stepC - s1 * stepS;
        s1 = s1 * stepC + c1 * stepS;
        c1 = c;
    }
}

// Adds a steady note of harmonics k = 1, 2, ... with the given amplitudes,
// each starting at a phase of its own: another instrument playing the same
// note, whose waveform has nothing in common with the first one's beyond the
// pitch. `envelope(x)` shapes it over x in [0, 1).
template <typename Envelope>
void addNote(std::vector<float>& out, std::size_t start, std::size_t length, double f,
             const std::vector<double>& amplitudes, SeededRandom& random, Envelope envelope) {
    constexpr double nyquistGuard = 3800;
    struct Partial {
        double amplitude, c, s, stepC, stepS;
    };
    std::vector<Partial> partials;
    for (std::size_t k = 1; k <= amplitudes.size() && static_cast<double>(k) * f < nyquistGuard; ++k) {
        const double phase = random.uniform(0, 2 * std::numbers::pi);
        const double step = 2 * std::numbers::pi * static_cast<double>(k) * f / sampleRate;
        partials.push_back(
            {amplitudes[k - 1], std::cos(phase), std::sin(phase), std::cos(step), std::sin(step)});
    }
    for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
        double sum = 0;
        for (Partial& p : partials) {
            sum += p.amplitude * p.s;
            const double c = p.c * p.stepC - p.s * p.stepS;
            p.s = p.s * p.stepC + p.c * p.stepS;
            p.c = c;
        }
        out[start + i] +=
            static_cast<float>(envelope(static_cast<double>(i) / static_cast<double>(length)) * sum);
    }
}

inline void addNoiseFloor(std::vector<float>& out, SeededRandom& random, double level) {
    for (float& s : out)
        s += static_cast<float>(level * gaussian(random));
}

} // namespace detail

// Speech-like audio: voiced syllables (harmonic complexes with pitch glides
// shaped by vowel formants), fricative noise bursts and pauses, over a low
// noise floor. The seed draws the speakers' pitches, which change now and
// then; a `voice` above 0 is one speaker's pitch (Hz) kept throughout, so
// that two seeds give the same voice saying other words.
inline std::vector<float> speechLike(double seconds, std::uint64_t seed, double voice = 0) {
    SeededRandom random(seed);
    const auto total = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    std::vector<float> out(total, 0.0f);
    static constexpr std::array<std::array<double, 3>, 6> vowels = {{{730, 1090, 2440},
                                                                     {270, 2290, 3010},
                                                                     {530, 1840, 2480},
                                                                     {300, 870, 2240},
                                                                     {660, 1720, 2410},
                                                                     {570, 840, 2410}}};
    static constexpr std::array<double, 3> bandwidths = {90, 110, 170};
    std::size_t cursor = 0;
    double speakerPitch = random.uniform(95, 210);
    if (voice > 0)
        speakerPitch = voice;
    while (cursor < total) {
        const double pick = random.unit();
        if (pick < 0.6) {
            const auto length = static_cast<std::size_t>(random.uniform(0.12, 0.34) * sampleRate);
            const auto& formants = vowels[random.below(vowels.size())];
            const double f0 = speakerPitch * random.uniform(0.85, 1.2);
            const double f1 = f0 * random.uniform(0.8, 1.25);
            const double level = random.uniform(0.15, 0.5);
            auto amplitude = [&](int k, double frequency) {
                double g = 0;
                for (int j = 0; j < 3; ++j) {
                    const double d = (frequency - formants[static_cast<std::size_t>(j)]) /
                                     bandwidths[static_cast<std::size_t>(j)];
                    g += (j == 0 ? 1.0 : 0.6 / j) / (1 + d * d);
                }
                return level * (0.08 + g) / std::sqrt(static_cast<double>(k));
            };
            auto envelope = [](double x) {
                const double attack = std::min(1.0, x / 0.15);
                const double release = std::min(1.0, (1 - x) / 0.3);
                return attack * release;
            };
            detail::addHarmonics(out, cursor, length, f0, f1, amplitude, envelope);
            cursor += length;
            if (random.unit() < 0.1) {
                const double next = random.uniform(95, 210);
                if (voice <= 0)
                    speakerPitch = next;
            }
        } else if (pick < 0.78) {
            // A fricative: white noise with its low frequencies taken away.
            const auto length = static_cast<std::size_t>(random.uniform(0.05, 0.16) * sampleRate);
            const double level = random.uniform(0.04, 0.15);
            double previous = 0;
            for (std::size_t i = 0; i < length && cursor + i < total; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(length);
                const double noise = detail::gaussian(random);
                const double shaped = noise - 0.85 * previous;
                previous = noise;
                out[cursor + i] += static_cast<float>(level * std::sin(std::numbers::pi * x) * shaped);
            }
            cursor += length;
        } else {
            cursor += static_cast<std::size_t>(random.uniform(0.06, 0.45) * sampleRate);
        }
    }
    detail::addNoiseFloor(out, random, 0.001);
    return out;
}

// How a music-like recording is played. A remix plays the same notes at the
// same instants (the same tempo and arrangement) in another timbre: mellower
// odd-heavy harmonics, each harmonic starting at a phase of its own, and other
// percussion noise, so that no sample of its waveform is the original's.
enum class Timbre { original, remix };

// Music-like audio: a bass line and chords of decaying harmonic notes with
// occasional percussive noise hits, over a low noise floor. The seed draws the
// arrangement; the timbre how it sounds.
inline std::vector<float> musicLike(double seconds, std::uint64_t seed, Timbre timbre = Timbre::original) {
    SeededRandom random(seed);
    // The remix's own sound; the arrangement's draws stay those of the original.
    SeededRandom sound(seed * 7727 + 3);
    const bool remix = timbre == Timbre::remix;
    const auto total = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    std::vector<float> out(total, 0.0f);
    static constexpr std::array<int, 7> scale = {0, 2, 4, 5, 7, 9, 11};
    const auto midi = [](double note) { return 440.0 * std::pow(2.0, (note - 69) / 12); };
    std::size_t cursor = 0;
    while (cursor < total) {
        const auto length = static_cast<std::size_t>(random.uniform(0.3, 1.1) * sampleRate);
        const int degree = static_cast<int>(random.below(scale.size()));
        const int root = 48 + scale[static_cast<std::size_t>(degree)];
        const int notes[] = {root, root + 4 + static_cast<int>(random.below(2)) - 1, root + 7,
                             root + (random.unit() < 0.5 ? 12 : 10)};
        const double level = random.uniform(0.06, 0.14);
        const double decay = random.uniform(2.0, 6.0);
        auto envelope = [decay](double x) { return std::min(1.0, x / 0.01) * std::exp(-decay * x); };
        for (int note : notes) {
            const double f = midi(note);
            if (remix) {
                std::vector<double> amplitudes;
                for (int k = 1; k <= 7; ++k)
                    amplitudes.push_back((k % 2 == 1 ? 1.4 : 0.4) * level / (k * k));
                detail::addNote(out, cursor, length, f, amplitudes, sound, envelope);
            } else {
                auto amplitude = [level](int k, double) { return level / k; };
                detail::addHarmonics(out, cursor, length, f, f, amplitude, envelope, 10);
            }
        }
        const double bass = midi(root - 12);
        if (remix) {
            detail::addNote(out, cursor, length, bass, {1.8 * level, 0.9 * level}, sound, envelope);
        } else {
            auto bassAmplitude = [level](int k, double) { return 1.5 * level / k; };
            detail::addHarmonics(out, cursor, length, bass, bass, bassAmplitude, envelope, 4);
        }
        if (random.unit() < 0.6) {
            const auto hit = static_cast<std::size_t>(0.04 * sampleRate);
            const double hitLevel = random.uniform(0.1, 0.3);
            for (std::size_t i = 0; i < hit && cursor + i < total; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(hit);
                const double noise = detail::gaussian(random);
                out[cursor + i] += static_cast<float>(hitLevel * std::exp(-5 * x) *
                                                      (remix ? detail::gaussian(sound) : noise));
            }
        }
        cursor += length;
    }
    detail::addNoiseFloor(out, remix ? sound : random, 0.001);
    return out;
}

// How a piece built from loops is played: a game soundtrack's backing of
// drums, bass and chords under a melody, or a riff-based song's palm-muted,
// overdriven guitar over a double kick under a voice.
// A cue that plays one loop a minute or more under a sparse melody, as a
// game's exploration music does, is a soundtrack with long sections.
enum class LoopStyle { soundtrack, riffs, longSections };

namespace detail {

// A drum hit at `at` samples: a kick (a sine gliding down from 110 to 45 Hz),
// a snare (noise over a 190-Hz tone), a tom (a shorter glide from `pitch`) or
// a hi-hat (differenced noise).
enum class Drum { kick, snare, tom, hat };

inline void addDrum(std::vector<float>& out, std::size_t at, Drum drum, double level, SeededRandom& random,
                    double pitch = 0) {
    const double seconds = drum == Drum::hat ? 0.05 : drum == Drum::snare ? 0.18 : 0.3;
    const auto length = static_cast<std::size_t>(seconds * sampleRate);
    double phase = 0, previous = 0;
    for (std::size_t i = 0; i < length && at + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        double v = 0;
        switch (drum) {
        case Drum::kick:
        case Drum::tom: {
            const double from = drum == Drum::kick ? 110 : pitch;
            const double to = drum == Drum::kick ? 45 : pitch * 0.6;
            phase += 2 * std::numbers::pi * (to + (from - to) * std::exp(-t / 0.03)) / sampleRate;
            v = std::sin(phase) * std::exp(-t / (drum == Drum::kick ? 0.09 : 0.07));
            break;
        }
        case Drum::snare: {
            phase += 2 * std::numbers::pi * 190 / sampleRate;
            const double noise = gaussian(random);
            v = (0.7 * (noise - 0.5 * previous) + 0.5 * std::sin(phase)) * std::exp(-t / 0.05);
            previous = noise;
            break;
        }
        case Drum::hat: {
            const double noise = gaussian(random);
            v = (noise - previous) * 0.5 * std::exp(-t / 0.012);
            previous = noise;
            break;
        }
        }
        out[at + i] += static_cast<float>(level * v);
    }
}

inline double midiFrequency(double note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12);
}

// A note of `harmonics` harmonics (amplitude level / k) that starts at `at`
// samples, lasts `length` and decays at `decay` per second.
inline void addPluck(std::vector<float>& out, std::size_t at, std::size_t length, double note, double level,
                     double decay, int harmonics) {
    const double f = midiFrequency(note);
    auto amplitude = [level](int k, double) { return level / k; };
    const double seconds = static_cast<double>(length) / sampleRate;
    auto envelope = [decay, seconds](double x) {
        return std::min(1.0, x * seconds / 0.005) * std::exp(-decay * x * seconds) *
               std::min(1.0, (1 - x) * seconds / 0.01);
    };
    addHarmonics(out, at, length, f, f, amplitude, envelope, harmonics);
}

} // namespace detail

// Music built from loops, as game soundtracks and produced riff-based songs
// are. The seed draws a tempo and a palette, each part rendered once: four
// backing loops (two bars of drums, bass and chords; or one bar of a guitar
// riff and drums), three one-bar fills and four one-bar lead phrases (a
// melody; or a voice). Sections then repeat one loop 4 to 8 times, sample for
// sample; every fourth repetition ends in a fill instead of its last bar, and
// every bar carries one of the lead phrases or rests. So no stretch of a few
// seconds belongs to one place only: the piece lines up in full with itself
// at its own position alone, and in part one bar or one loop away, or
// wherever the same loop comes back.
inline std::vector<float> loopedMusic(double seconds, std::uint64_t seed, LoopStyle style) {
    using detail::Drum;
    SeededRandom random(seed);
    const bool riffs = style == LoopStyle::riffs;
    const double tempo = riffs ? random.uniform(110, 170) : random.uniform(96, 140);
    const auto beat = static_cast<std::size_t>(std::llround(60.0 / tempo * sampleRate));
    const std::size_t bar = 4 * beat, step = beat / 4;
    const std::size_t loopBars = riffs ? 1 : 2;
    const std::size_t loopLength = loopBars * bar;
    static constexpr std::array<int, 7> scale = {0, 2, 3, 5, 7, 8, 10}; // natural minor
    const int key = (riffs ? 38 : 45) + static_cast<int>(random.below(7));
    const auto degree = [&](int d) { return key + 12 * (d / 7) + scale[static_cast<std::size_t>(d % 7)]; };

    // One bar of drums: a kick pattern of its own, snares on two and four, hats on eighths.
    const auto drums = [&](std::vector<float>& out, std::size_t at) {
        for (std::size_t s = 0; s < 16; ++s) {
            const bool kick = riffs ? random.unit() < 0.7 : (s == 0 || random.unit() < 0.25);
            if (kick)
                detail::addDrum(out, at + s * step, Drum::kick, 0.15, random);
            if (s == 4 || s == 12)
                detail::addDrum(out, at + s * step, Drum::snare, 0.09, random);
            if (s % 2 == 0)
                detail::addDrum(out, at + s * step, Drum::hat, random.uniform(0.015, 0.04), random);
        }
    };
    // One bar of the backing's harmony: a bass line and a chord per half bar,
    // or a riff of palm-muted and open power chords on sixteenths, overdriven.
    const auto harmony = [&](std::vector<float>& out, std::size_t at) {
        if (riffs) {
            std::vector<float> guitar(bar, 0.0f);
            for (std::size_t s = 0; s < 16; ++s) {
                if (random.unit() < 0.2)
                    continue;
                const bool open = random.unit() < 0.2;
                const int root = degree(static_cast<int>(random.below(5)));
                const std::size_t length = (open ? 4 : 1) * step;
                for (int interval : {0, 7, 12})
                    detail::addPluck(guitar, s * step, std::min(length, bar - s * step), root + interval, 0.12,
                                     open ? 3.0 : 25.0, 16);
            }
            for (std::size_t i = 0; i < bar && at + i < out.size(); ++i)
                out[at + i] += static_cast<float>(0.25 * std::tanh(4 * guitar[i]));
            return;
        }
        for (std::size_t half = 0; half < 2; ++half) {
            const int d = static_cast<int>(random.below(7));
            const std::size_t start = at + half * 2 * beat;
            detail::addPluck(out, start, 2 * beat, degree(d) - 12, 0.16, 2.5, 4);
            for (int third = 0; third < 3; ++third)
                detail::addPluck(out, start, 2 * beat, degree(d + 2 * third) + 12, 0.05, 1.5, 8);
        }
    };
    // One bar of the lead: a melody of eighths and quarters, or a voice's line.
    const auto lead = [&](std::vector<float>& out) {
        if (riffs) {
            const auto voice = speechLike(static_cast<double>(bar) / sampleRate, random.next(), 110);
            for (std::size_t i = 0; i < bar; ++i)
                out[i] += 0.8f * voice[i];
            return;
        }
        for (std::size_t at = 0; at < bar;) {
            const std::size_t length = (random.unit() < 0.6 ? 2 : 4) * step;
            detail::addPluck(out, at, std::min(length, bar - at), degree(14 + static_cast<int>(random.below(8))),
                             0.14, 3.0, 6);
            at += length;
        }
    };

    std::vector<std::vector<float>> loops(4, std::vector<float>(loopLength, 0.0f));
    for (std::vector<float>& loop : loops) {
        for (std::size_t b = 0; b < loopBars; ++b) {
            drums(loop, b * bar);
            harmony(loop, b * bar);
        }
    }
    std::vector<std::vector<float>> fills(3, std::vector<float>(bar, 0.0f));
    for (std::vector<float>& fill : fills) {
        harmony(fill, 0);
        for (std::size_t s = 0; s < 16; ++s) {
            if (s < 8) {
                if (s % 4 == 0)
                    detail::addDrum(fill, s * step, Drum::kick, 0.15, random);
            } else {
                detail::addDrum(fill, s * step, random.unit() < 0.5 ? Drum::snare : Drum::tom, 0.09, random,
                                random.uniform(90, 220));
            }
        }
    }
    std::vector<std::vector<float>> phrases(4, std::vector<float>(bar, 0.0f));
    for (std::vector<float>& phrase : phrases)
        lead(phrase);

    const auto total = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    std::vector<float> out(total + loopLength, 0.0f);
    std::size_t cursor = 0;
    std::size_t previous = loops.size();
    while (cursor < total) {
        std::size_t which = random.below(loops.size());
        if (which == previous)
            which = (which + 1) % loops.size();
        previous = which;
        const std::size_t repetitions =
            style == LoopStyle::longSections ? 16 + random.below(17) : 4 + random.below(5);
        for (std::size_t r = 0; r < repetitions && cursor < total; ++r, cursor += loopLength) {
            std::copy(loops[which].begin(), loops[which].end(), out.begin() + static_cast<std::ptrdiff_t>(cursor));
            if (r % 4 == 3) {
                const std::vector<float>& fill = fills[random.below(fills.size())];
                std::copy(fill.begin(), fill.end(),
                          out.begin() + static_cast<std::ptrdiff_t>(cursor + loopLength - bar));
            }
            for (std::size_t b = 0; b < loopBars; ++b) {
                const std::size_t rests = style == LoopStyle::longSections ? 3 * phrases.size() : 1;
                const std::size_t pick = random.below(phrases.size() + rests);
                if (pick >= phrases.size())
                    continue;
                const std::size_t at = cursor + b * bar;
                for (std::size_t i = 0; i < bar; ++i)
                    out[at + i] += phrases[pick][i];
            }
        }
    }
    out.resize(total);
    return out;
}

// An ambience bed as a location recorder hears it between lines: wind-like
// noise (white noise through two gentle low-passes) whose level drifts in
// slow gusts, a low rumble, and now and then a distant bird call of a few
// chirps.
inline std::vector<float> ambienceBed(double seconds, std::uint64_t seed) {
    SeededRandom random(seed);
    const auto total = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    std::vector<float> out(total, 0.0f);
    constexpr std::size_t gustStep = sampleRate / 4;
    double gust = 0.6, nextGust = 0.6, low1 = 0, low2 = 0;
    const double rumble = random.uniform(35, 60);
    for (std::size_t n = 0; n < total; ++n) {
        if (n % gustStep == 0) {
            gust = nextGust;
            nextGust = std::clamp(gust + random.uniform(-0.12, 0.12), 0.15, 1.0);
        }
        const double level = gust + (nextGust - gust) * static_cast<double>(n % gustStep) / gustStep;
        low1 += 0.08 * (detail::gaussian(random) - low1);
        low2 += 0.3 * (low1 - low2);
        const double t = static_cast<double>(n) / sampleRate;
        out[n] = static_cast<float>(0.2 * level * low2 + 0.008 * std::sin(2 * std::numbers::pi * rumble * t));
    }
    for (double at = random.uniform(2, 20); at < seconds; at += random.uniform(8, 40)) {
        const double pitch = random.uniform(2200, 3300);
        const double level = random.uniform(0.01, 0.04);
        const int chirps = 2 + static_cast<int>(random.below(3));
        auto cursor = static_cast<std::size_t>(at * sampleRate);
        for (int c = 0; c < chirps && cursor < total; ++c) {
            const auto length = static_cast<std::size_t>(random.uniform(0.06, 0.15) * sampleRate);
            auto amplitude = [level](int k, double) { return k == 1 ? level : 0.0; };
            auto envelope = [](double x) { return std::sin(std::numbers::pi * x); };
            detail::addHarmonics(out, cursor, length, pitch, pitch * random.uniform(1.05, 1.25), amplitude,
                                 envelope, 1);
            cursor += length + static_cast<std::size_t>(random.uniform(0.05, 0.2) * sampleRate);
        }
    }
    return out;
}

// Sound effects as a camera hears them on set: impacts (noise bursts that
// decay), whooshes (band-passed noise that swells and fades over a second or
// so) and beeps (short harmonic tones), with pauses between, over an ambience
// bed of the camera's own 14 dB down.
inline std::vector<float> soundEffects(double seconds, std::uint64_t seed) {
    SeededRandom random(seed);
    std::vector<float> out = ambienceBed(seconds, seed * 13 + 1);
    for (float& s : out)
        s *= 0.2f;
    const auto total = out.size();
    std::size_t cursor = static_cast<std::size_t>(random.uniform(0.2, 2) * sampleRate);
    while (cursor < total) {
        const double pick = random.unit();
        std::size_t length = 0;
        if (pick < 0.45) {
            length = static_cast<std::size_t>(random.uniform(0.15, 0.6) * sampleRate);
            const double level = random.uniform(0.15, 0.45);
            const double decay = random.uniform(6, 20);
            const double smooth = random.uniform(0.15, 0.9);
            double low = 0;
            for (std::size_t i = 0; i < length && cursor + i < total; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(length);
                low += smooth * (detail::gaussian(random) - low);
                out[cursor + i] += static_cast<float>(level * std::exp(-decay * x) * low);
            }
        } else if (pick < 0.8) {
            length = static_cast<std::size_t>(random.uniform(0.5, 1.6) * sampleRate);
            const double level = random.uniform(0.1, 0.35);
            const double wide = random.uniform(0.05, 0.3), narrow = wide * random.uniform(0.1, 0.4);
            double a = 0, b = 0;
            for (std::size_t i = 0; i < length && cursor + i < total; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(length);
                const double noise = detail::gaussian(random);
                a += wide * (noise - a);
                b += narrow * (noise - b);
                const double swell = std::sin(std::numbers::pi * x);
                out[cursor + i] += static_cast<float>(level * swell * swell * (a - b));
            }
        } else {
            length = static_cast<std::size_t>(random.uniform(0.08, 0.5) * sampleRate);
            const double f = random.uniform(400, 1800);
            const double level = random.uniform(0.05, 0.2);
            auto amplitude = [level](int k, double) { return level / k; };
            auto envelope = [](double x) { return std::min({1.0, x / 0.02, (1 - x) / 0.05}); };
            detail::addHarmonics(out, cursor, length, f, f, amplitude, envelope, 4);
        }
        cursor += length + static_cast<std::size_t>(random.uniform(0.3, 4) * sampleRate);
    }
    return out;
}

// Mains hum as a recorder picks it up from the power line: a 50-Hz buzz with
// its first eight harmonics (amplitude level / k), the phases drawn from the
// seed. One period is a whole 160 samples at the analysis rate, so it is
// tabulated once and repeated.
inline void addHum(std::vector<float>& out, double level, std::uint64_t seed) {
    constexpr std::size_t period = sampleRate / 50;
    SeededRandom random(seed);
    std::array<double, period> cycle{};
    for (int k = 1; k <= 8; ++k) {
        const double phase = random.uniform(0, 2 * std::numbers::pi);
        for (std::size_t n = 0; n < period; ++n) {
            cycle[n] +=
                level / k * std::sin(2 * std::numbers::pi * k * static_cast<double>(n) / period + phase);
        }
    }
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] += static_cast<float>(cycle[n % period]);
}

// Band-limited interpolation by a windowed sinc (Blackman window, 32 taps on
// each side), with the kernel tabulated at 1/1024 of a sample.
class SincInterpolator {
  public:
    static constexpr int halfWidth = 32;
    static constexpr int phases = 1024;

    SincInterpolator() : table_(static_cast<std::size_t>(phases + 1) * 2 * halfWidth) {
        for (int p = 0; p <= phases; ++p) {
            const double frac = static_cast<double>(p) / phases;
            for (int j = 0; j < 2 * halfWidth; ++j) {
                // Tap j weighs sample floor(position) - halfWidth + 1 + j.
                const double x = static_cast<double>(j - halfWidth + 1) - frac;
                const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                const double w = (x + halfWidth) / (2.0 * halfWidth);
                const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * w) +
                                      0.08 * std::cos(4 * std::numbers::pi * w);
                table_[static_cast<std::size_t>(p) * 2 * halfWidth + static_cast<std::size_t>(j)] =
                    static_cast<float>(sinc * window);
            }
        }
    }

    // The signal's value at a fractional sample position (zeros outside it).
    double at(const std::vector<float>& signal, double position) const {
        const double base = std::floor(position);
        const auto phase = static_cast<std::size_t>(std::llround((position - base) * phases));
        const float* kernel = &table_[phase * 2 * halfWidth];
        const auto first = static_cast<std::int64_t>(base) - halfWidth + 1;
        const auto size = static_cast<std::int64_t>(signal.size());
        if (first >= 0 && first + 2 * halfWidth <= size) {
            const float* x = &signal[static_cast<std::size_t>(first)];
            float sum = 0;
            for (int j = 0; j < 2 * halfWidth; ++j)
                sum += kernel[j] * x[j];
            return sum;
        }
        double sum = 0;
        for (int j = 0; j < 2 * halfWidth; ++j) {
            const std::int64_t index = first + j;
            if (index >= 0 && index < size)
                sum += kernel[j] * signal[static_cast<std::size_t>(index)];
        }
        return sum;
    }

  private:
    std::vector<float> table_;
};

// How a camera heard the reference.
struct CameraTake {
    double offset = 0;    // reference time at camera time 0 (reference minus camera time)
    double rate = 1;      // reference seconds per camera second: 1.0001 is +100 ppm
    double duration = 60; // camera seconds
    double gainDB = 0;
    std::optional<double> snrDB; // white noise at this ratio to the camera's own power
    bool bandLimited = false;    // high-pass 150 Hz and low-pass 3 kHz
    double echoDelay = 0;        // seconds; 0 for no echo
    double echoGain = 0.5;
    double reverbTime = 0;    // seconds for the room's sound to fall by 60 dB; 0 for a dry take
    double reverbLevel = 0.8; // the room's sound against the direct sound, in amplitude
    std::uint64_t seed = 1; // noise and the unrelated audio outside the reference
};

namespace detail {

// A zero-phase biquad pass (forward, then backward) with RBJ coefficients,
// so that filtering changes the spectrum without moving the sound in time.
inline void biquadForwardBackward(std::vector<float>& x, double frequency, bool highPass) {
    const double w = 2 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin(w) / std::numbers::sqrt2; // sin(w) / (2Q) with Q = 1/sqrt(2)
    const double cosw = std::cos(w);
    double b0, b1, b2;
    if (highPass) {
        b0 = (1 + cosw) / 2, b1 = -(1 + cosw), b2 = (1 + cosw) / 2;
    } else {
        b0 = (1 - cosw) / 2, b1 = 1 - cosw, b2 = (1 - cosw) / 2;
    }
    const double a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
    auto pass = [&](auto begin, auto end) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto it = begin; it != end; ++it) {
            const double in = *it;
            const double out = (b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
            x2 = x1, x1 = in, y2 = y1, y1 = out;
            *it = static_cast<float>(out);
        }
    };
    pass(x.begin(), x.end());
    pass(x.rbegin(), x.rend());
}

// A room's reverberation of `x` (Schroeder's: four damped feedback combs side
// by side, then two all-passes), without the direct sound, scaled to `level`
// times its amplitude (level² times its power). The combs' feedback makes
// the lows fall by 60 dB in `seconds`; their damping takes the highs away
// sooner.
inline std::vector<float> reverberation(const std::vector<float>& x, double seconds, double level) {
    std::vector<double> wet(x.size(), 0.0);
    for (const std::size_t delay : {238u, 297u, 329u, 350u}) {
        const double feedback = std::pow(10.0, -3.0 * static_cast<double>(delay) / (seconds * sampleRate));
        std::vector<double> line(x.size(), 0.0);
        double damped = 0;
        for (std::size_t n = 0; n < x.size(); ++n) {
            if (n >= delay)
                damped = 0.7 * line[n - delay] + 0.3 * damped;
            line[n] = x[n] + feedback * damped;
            wet[n] += 0.25 * line[n];
        }
    }
    for (const std::size_t delay : {40u, 14u}) {
        std::vector<double> in = wet;
        for (std::size_t n = 0; n < wet.size(); ++n) {
            wet[n] = -0.7 * in[n];
            if (n >= delay)
                wet[n] += in[n - delay] + 0.7 * wet[n - delay];
        }
    }
    double dryPower = 0, wetPower = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        dryPower += static_cast<double>(x[n]) * x[n];
        wetPower += wet[n] * wet[n];
    }
    const double scale = wetPower > 0 ? level * std::sqrt(dryPower / wetPower) : 0;
    std::vector<float> out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
        out[n] = static_cast<float>(scale * wet[n]);
    return out;
}

} // namespace detail

// The camera's recording of `reference` under `take`. Where the camera's
// instants fall outside the reference, it hears `unrelated` audio instead
// (speech-like, from the take's seed) so that the camera is never silent there.
inline std::vector<float> cameraRecording(const std::vector<float>& reference, const CameraTake& take) {
    static const SincInterpolator interpolator;
    const auto total = static_cast<std::size_t>(std::llround(take.duration * sampleRate));
    std::vector<float> out(total, 0.0f);
    const double referenceEnd = static_cast<double>(reference.size());
    // The camera's instants outside the reference take the unrelated audio in turn.
    std::vector<float> unrelated;
    std::size_t unrelatedUsed = 0;
    for (std::size_t n = 0; n < total; ++n) {
        const double position = (take.offset + take.rate * static_cast<double>(n) / sampleRate) * sampleRate;
        if (position >= 0 && position <= referenceEnd - 1) {
            const double whole = std::round(position);
            // Whole sample positions need no interpolation (the kernel would give the sample itself).
            out[n] = std::abs(position - whole) < 1e-9
                         ? reference[static_cast<std::size_t>(whole)]
                         : static_cast<float>(interpolator.at(reference, position));
        } else {
            if (unrelatedUsed == unrelated.size()) {
                std::size_t outside = 0;
                for (std::size_t m = n; m < total; ++m) {
                    const double p =
                        (take.offset + take.rate * static_cast<double>(m) / sampleRate) * sampleRate;
                    if (!(p >= 0 && p <= referenceEnd - 1))
                        ++outside;
                }
                unrelated = speechLike(static_cast<double>(outside) / sampleRate + 1, take.seed * 7919 + 13);
                unrelatedUsed = 0;
            }
            out[n] = unrelated[unrelatedUsed++];
        }
    }
    if (take.echoDelay > 0) {
        const auto delay = static_cast<std::size_t>(std::llround(take.echoDelay * sampleRate));
        for (std::size_t n = total; n-- > delay;)
            out[n] += static_cast<float>(take.echoGain * out[n - delay]);
    }
    if (take.reverbTime > 0) {
        const std::vector<float> room = detail::reverberation(out, take.reverbTime, take.reverbLevel);
        for (std::size_t n = 0; n < total; ++n)
            out[n] += room[n];
    }
    if (take.bandLimited) {
        detail::biquadForwardBackward(out, 150, true);
        detail::biquadForwardBackward(out, 3000, false);
    }
    const double gain = std::pow(10.0, take.gainDB / 20);
    for (float& s : out)
        s = static_cast<float>(s * gain);
    if (take.snrDB) {
        double power = 0;
        for (float s : out)
            power += static_cast<double>(s) * s;
        power /= std::max<double>(1, static_cast<double>(total));
        const double sigma = std::sqrt(power / std::pow(10.0, *take.snrDB / 10));
        SeededRandom random(take.seed * 104729 + 7);
        for (float& s : out)
            s += static_cast<float>(sigma * detail::gaussian(random));
    }
    return out;
}

// Copies `passage` into `signal` at `atSeconds`, replacing what was there.
inline void placePassage(std::vector<float>& signal, const std::vector<float>& passage, double atSeconds) {
    const auto start = static_cast<std::size_t>(std::llround(atSeconds * sampleRate));
    for (std::size_t i = 0; i < passage.size() && start + i < signal.size(); ++i)
        signal[start + i] = passage[i];
}

} // namespace testsignals

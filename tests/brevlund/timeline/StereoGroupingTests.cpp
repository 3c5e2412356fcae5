/*
 * These tests check how ResolveXML::audioGroups decides which audio tracks of a timeline are
 * channels of one source. Timelines are built with the xmeml builder, written to XML and parsed
 * again, so grouping sees what an import would see. Two sources of evidence are covered: the
 * exploded-track attributes on the tracks, and, for six tracks without them, links between clips.
 * Unusable attributes raise an error in strict mode, whereas links that do not fit leave each
 * track on its own.
 */
#include <gtest/gtest.h>

#include "XmemlBuilder.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/timeline/XMLStereoGrouping.hpp"

using namespace brevlund;
using Groups = std::vector<std::vector<std::int64_t>>;

namespace {

// Both messages are compared in full, so they must stay identical to the texts the library throws.
const std::string incomplete = "Metadatele canalelor stereo din XML sunt incomplete.";
const std::string inconsistent = "The stereo channel order in the XML is inconsistent.";

// A null pointer leaves the attribute out, which is a different case from an attribute with a bad
// value. The separating space is written only when both are present.
std::string exploded(const char* count, const char* index) {
    std::string text;
    if (count)
        text += "totalExplodedTrackCount=\"" + std::string(count) + "\"";
    if (index)
        text += std::string(text.empty() ? "" : " ") + "currentExplodedTrackIndex=\"" + index + "\"";
    return text;
}

// Audio tracks with these attribute texts (nullptr: attribute absent), one clip each.
xmeml::Timeline withAttributes(std::vector<std::pair<const char*, const char*>> attributes) {
    // Every track gets its own clip id and its own file, so nothing except the attributes can tie
    // two tracks together.
    xmeml::Timeline timeline;
    int n = 0;
    for (auto [count, index] : attributes) {
        ++n;
        xmeml::Track track{
            {xmeml::clip("c" + std::to_string(n), "/m/a" + std::to_string(n) + ".wav", 0, 100)}};
        track.attributes = exploded(count, index);
        timeline.audio.push_back(track);
    }
    return timeline;
}

// A link as the editor writes it for the channels of one clip.
std::string channelLink(const std::string& reference, int track, int clip, const char* group = "1") {
    // The track and clip numbers count from 1, unlike the track positions in the expected groups,
    // which count from 0.
    return "<link><linkclipref>" + reference + "</linkclipref><mediatype>audio</mediatype><trackindex>" +
           std::to_string(track) + "</trackindex><clipindex>" + std::to_string(clip) +
           "</clipindex><groupindex>" + group + "</groupindex></link>";
}

// Six tracks holding three linked stereo pairs, with ids or without.
xmeml::Timeline sixTrackPairs(bool withIDs) {
    // Pair n sits on tracks 2n-1 and 2n and shares one file, the left clip reading source channel
    // 1 and the right one channel 2. Both clips carry the same two links, to themselves and to
    // each other. Without ids the links use the key made of kind, track and clip position, so the
    // second pair refers to audio-3-1 and audio-4-1.
    xmeml::Timeline timeline;
    for (int pair = 0; pair < 3; ++pair) {
        std::string path = "/m/cam" + std::to_string(pair + 1) + ".mov";
        int leftTrack = pair * 2 + 1;
        std::string leftID =
            withIDs ? "cam" + std::to_string(pair + 1) + "-L" : "audio-" + std::to_string(leftTrack) + "-1";
        std::string rightID = withIDs ? "cam" + std::to_string(pair + 1) + "-R"
                                      : "audio-" + std::to_string(leftTrack + 1) + "-1";
        std::string links = channelLink(leftID, leftTrack, 1) + channelLink(rightID, leftTrack + 1, 1);
        for (int channel = 1; channel <= 2; ++channel) {
            xmeml::Clip clip = xmeml::clip(channel == 1 ? leftID : rightID, path, 10, 110);
            if (!withIDs)
                clip.id.reset();
            clip.rate = xmeml::Rate{25, false};
            clip.sourceTrack = channel;
            clip.extra = links;
            timeline.audio.push_back(xmeml::Track{{clip}});
        }
    }
    return timeline;
}

// Goes through text and parser so that bare file references are resolved by fileDefinitions, as
// grouping needs to compare the files of two clips.
Groups groupsOf(const xmeml::Timeline& timeline, bool strict = true) {
    XmlDocument document = XmlDocument::parse(timeline.xml());
    XmlElement sequence = document.select("//sequence").front();
    std::vector<XmlElement> tracks = document.select("//sequence/media/audio/track");
    return ResolveXML::audioGroups(tracks, ResolveXML::fileDefinitions(document), sequence, strict);
}

std::string failure(const xmeml::Timeline& timeline) {
    try {
        groupsOf(timeline);
        return "";
    } catch (const XMLExportError& error) {
        return error.what();
    }
}

} // namespace

// Where the fault lies decides the message. A bad count or index on the first track of a group, or
// too few tracks left for its count, is reported as incomplete; a following track that does not
// continue the group is inconsistent. Values are matched strictly: "00" is not accepted as the
// first index, and "02" does not continue a group that began with "2", though both read as two.
TEST(StereoGrouping, ExplodedTrackAttributesTable) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> attributes;
        Groups expected;
        std::string error;
    } cases[] = {
        {{{"2", "0"}, {"2", "1"}}, {{0, 1}}, ""},
        {{{"1", "0"}}, {{0}}, ""},
        {{{"+2", "0"}, {"+2", "1"}}, {{0, 1}}, ""},
        {{{nullptr, nullptr}, {"2", "0"}, {"2", "1"}, {nullptr, nullptr}}, {{0}, {1, 2}, {3}}, ""},
        {{{"3", "0"}, {"3", "1"}, {"3", "2"}, {"1", "0"}}, {{0, 1, 2}, {3}}, ""},
        {{{nullptr, "5"}, {nullptr, nullptr}}, {{0}, {1}}, ""}, // an index alone is not read
        {{{"1", "0"}, {"2", "0"}}, {}, incomplete},             // a count of 2 on the last track
        {{{"0", "0"}}, {}, incomplete},
        {{{"abc", "0"}, {"abc", "1"}}, {}, incomplete},
        {{{"2", nullptr}, {"2", "1"}}, {}, incomplete},
        {{{"2", "1"}, {"2", "0"}}, {}, incomplete},
        {{{"2", "00"}, {"2", "1"}}, {}, incomplete},
        {{{"2", "0"}, {"2", "0"}}, {}, inconsistent},
        {{{"2", "0"}, {"02", "1"}}, {}, inconsistent},
        {{{"2", "0"}, {nullptr, "1"}}, {}, inconsistent},
        {{{"2", "0"}, {"2", nullptr}}, {}, inconsistent},
    };
    for (const Case& c : cases) {
        xmeml::Timeline timeline = withAttributes(c.attributes);
        if (c.error.empty()) {
            EXPECT_EQ(groupsOf(timeline), c.expected) << timeline.xml();
        } else {
            EXPECT_EQ(failure(timeline), c.error) << timeline.xml();
        }
    }
}

// The same attributes would raise an error in strict mode; without it they are passed over,
// including the two tracks that claim a count of 2. A timeline without audio gives no groups and
// no error, even when strict.
TEST(StereoGrouping, WithoutStrictEveryTrackStandsAlone) {
    xmeml::Timeline timeline = withAttributes({{"abc", "0"}, {"2", "0"}, {"2", "0"}});
    EXPECT_EQ(groupsOf(timeline, false), (Groups{{0}, {1}, {2}}));
    EXPECT_EQ(groupsOf(xmeml::Timeline{}, true), Groups{});
}

TEST(StereoGrouping, SixTracksPairedFromLinkedClips) {
    // Each right channel's file is a bare <file id="…"/> read through its definition.
    ASSERT_NE(sixTrackPairs(true).xml().find("<file id=\"file-1\"/>"), std::string::npos);
    EXPECT_EQ(groupsOf(sixTrackPairs(true)), (Groups{{0, 1}, {2, 3}, {4, 5}}));
    // Clip items without ids pass through their item keys.
    EXPECT_EQ(groupsOf(sixTrackPairs(false)), (Groups{{0, 1}, {2, 3}, {4, 5}}));
    const Groups singles{{0}, {1}, {2}, {3}, {4}, {5}};

    // All three pairs or none: one clip of the middle pair ends elsewhere.
    xmeml::Timeline differentOut = sixTrackPairs(true);
    // Index 3 is the right channel of the middle pair. The outer pairs are untouched, yet they are
    // split as well.
    differentOut.audio[3].clips[0].out = 101;
    EXPECT_EQ(groupsOf(differentOut), singles);

    // Each change breaks one condition for pairing in a single pair, and the expected result is
    // still six single tracks. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    struct Mutation {
        const char* what;
        void (*apply)(xmeml::Timeline&);
    } mutations[] = {
        {"channels swapped",
         [](xmeml::Timeline& t) {
             // The last pair now has channel 2 on the left and channel 1 on the right, so the
             // order of channels counts as well as the shared file.
             std::swap(t.audio[4].clips[0].sourceTrack, t.audio[5].clips[0].sourceTrack);
         }},
        {"another file", [](xmeml::Timeline& t) { t.audio[1].clips[0].path = "/m/other.mov"; }},
        {"another rate",
         [](xmeml::Timeline& t) {
             t.audio[1].clips[0].rate = xmeml::Rate{50, false};
         }},
        {"rate on one side", [](xmeml::Timeline& t) { t.audio[1].clips[0].rate.reset(); }},
        {"not linked",
         [](xmeml::Timeline& t) {
             // Both sides lose their links, so no link from either direction is left to join them.
             t.audio[2].clips[0].extra.clear();
             t.audio[3].clips[0].extra.clear();
         }},
        {"links in different groups",
         [](xmeml::Timeline& t) {
             // Both clips still name each other, but the two links carry group indexes 1 and 2,
             // and so do not describe one group.
             for (int k : {2, 3})
                 t.audio[k].clips[0].extra =
                     channelLink("cam2-L", 3, 1, "1") + channelLink("cam2-R", 4, 1, "2");
         }},
        {"an extra clip on one side",
         [](xmeml::Timeline& t) { t.audio[1].clips.push_back(xmeml::clip("x", "/m/x.wav", 200, 300)); }},
        {"an empty left track",
         [](xmeml::Timeline& t) {
             // Both tracks of the first pair are emptied. They then match each other, but without
             // clips there is nothing to show that they belong together.
             t.audio[0].clips.clear();
             t.audio[1].clips.clear();
         }},
    };
    for (const Mutation& m : mutations) {
        // A fresh timeline for every change keeps one mutation from hiding the effect of the next.
        xmeml::Timeline timeline = sixTrackPairs(true);
        m.apply(timeline);
        EXPECT_EQ(groupsOf(timeline), singles) << m.what;
    }

    // Four or five tracks are never paired.
    xmeml::Timeline five = sixTrackPairs(true);
    five.audio.pop_back();
    EXPECT_EQ(groupsOf(five), (Groups{{0}, {1}, {2}, {3}, {4}}));

    // Six tracks of which one carries the attributes: the attributes alone decide.
    xmeml::Timeline marked = sixTrackPairs(true);
    // A count of 1 with index 0 is a valid group of its own, so no error is raised, and the links
    // that would pair all six tracks are not consulted.
    marked.audio[5].attributes = exploded("1", "0");
    EXPECT_EQ(groupsOf(marked), singles);
}

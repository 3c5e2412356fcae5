/*
 * Checks the graph of clock relationships between recordings through add, edges and predict. A
 * relationship maps one node's time to another's as offset plus rate times time; an accepted one
 * is also stored inverted on the far node. Before a new relationship goes in, it is held against
 * what the graph already predicts, so the order of the add calls decides what is accepted. The
 * tables cover refused input and contradictions; the other tests follow edges, paths and composed
 * models. Confidence figures come from one rule: the weaker of path and edge, times 0.99 per hop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brevlund/engine/SyncGraph.hpp"

using namespace brevlund;

namespace {

// Both are table values for rates and offsets. NaN also stands in for a confidence, where every
// ordered comparison with it is false, so a lone "below the floor" check would let it through.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The defaults give each hop a residual of 0.001 and 5 points, which is where the sums 0.002 and
// 10 for a two-hop path come from.
ClockModel model(double offset, double rate = 1, double residual = 0.001, double span = 30,
                 std::int64_t points = 5) {
    return ClockModel(offset, rate, residual, span, points);
}

// One call of add on an empty graph. The name becomes part of the test's name, so it has to be
// unique in its table and made of letters, digits or underscores.
struct RefusalCase {
    const char* name;
    std::string from;
    std::string to;
    ClockModel model;
    double confidence;
    bool accepted;
};

class GraphAddTable : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GraphAddTable, RefusesInvalidRelationshipsWithoutTrace) {
    const RefusalCase& c = GetParam();
    SyncGraph graph;
    EXPECT_EQ(graph.add(c.from, c.to, c.model, c.confidence), c.accepted);
    // A refusal for invalid input is not a contradiction, so it must not be reported as one.
    EXPECT_TRUE(graph.inconsistencies().empty());
    if (c.accepted) {
        EXPECT_EQ(graph.edges(c.from).size(), 1u);
        EXPECT_EQ(graph.edges(c.to).size(), 1u);
    } else {
        EXPECT_TRUE(graph.edges().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphAddTable,
    ::testing::Values(RefusalCase{"SameNode", "A", "A", model(1), 0.9, false},
                      RefusalCase{"ConfidenceBelowFloor", "A", "B", model(1), 0.79, false},
                      RefusalCase{"ConfidenceNaN", "A", "B", model(1), nan, false},
                      RefusalCase{"ConfidenceAboveOne", "A", "B", model(1), 1.0000001, false},
                      RefusalCase{"ConfidenceAtFloor", "A", "B", model(1), 0.8, true},
                      RefusalCase{"ConfidenceOne", "A", "B", model(1), 1.0, true},
                      RefusalCase{"RateZero", "A", "B", model(1, 0), 0.9, false},
                      RefusalCase{"RateNegative", "A", "B", model(1, -1), 0.9, false},
                      RefusalCase{"RateInfinite", "A", "B", model(1, inf), 0.9, false},
                      RefusalCase{"RateNaN", "A", "B", model(1, nan), 0.9, false},
                      RefusalCase{"OffsetInfinite", "A", "B", model(inf), 0.9, false},
                      RefusalCase{"OffsetNaN", "A", "B", model(nan), 0.9, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncGraph, StoresTheInverseOnTheFarNode) {
    SyncGraph graph;
    ASSERT_TRUE(graph.add("A", "B", model(10, 1.001, 0.002, 40, 7), 0.9));
    const auto& back = graph.edges("B");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].to, "A");
    // With b = 10 + 1.001 a, solving for a gives offset -10 / 1.001 and rate 1 / 1.001. The
    // comparison is exact, so an inverse worked out in another order of operations can fail in the
    // last bit.
    EXPECT_EQ(back[0].model.offset, -10 / 1.001);
    EXPECT_EQ(back[0].model.rate, 1 / 1.001);
    EXPECT_EQ(back[0].model.residual, 0.002);
    EXPECT_EQ(back[0].model.span, 40);
    EXPECT_EQ(back[0].model.points, 7);
    EXPECT_EQ(back[0].confidence, 0.9);
}

TEST(SyncGraph, AnIdenticalRelationshipIsAcceptedWithoutAddingEdges) {
    SyncGraph graph;
    ASSERT_TRUE(graph.add("A", "B", model(10), 0.9));
    EXPECT_TRUE(graph.add("A", "B", model(10), 0.9));
    // The edge is copied, not referenced, because it comes from the graph that the next call may
    // change. Adding it from B to A states the known relationship from the other end, which must
    // count as a repeat too.
    const SyncGraph::Edge inverse = graph.edges("B").front();
    EXPECT_TRUE(graph.add("B", "A", inverse.model, inverse.confidence));
    EXPECT_EQ(graph.edges("A").size(), 1u);
    EXPECT_EQ(graph.edges("B").size(), 1u);
}

TEST(SyncGraph, PredictsThroughAChainLosingOnePercentPerHop) {
    SyncGraph graph;
    ASSERT_TRUE(graph.add("A", "B", model(10), 0.9));
    ASSERT_TRUE(graph.add("B", "C", model(5), 0.9));
    const auto prediction = graph.predict("A", "C", 4);
    ASSERT_TRUE(prediction);
    EXPECT_EQ(prediction->model.offset, 15);
    EXPECT_EQ(prediction->model.rate, 1);
    // The first hop gives 1 * 0.99 limited by the edge: 0.9 * 0.99 = 0.891. The second takes
    // min(0.891, 0.9) * 0.99 = 0.88209.
    EXPECT_NEAR(prediction->confidence, 0.88209, 1e-12);
    EXPECT_EQ(prediction->path, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(prediction->model.points, 10);
    EXPECT_EQ(prediction->model.residual, 0.002);
}

struct ContradictionCase {
    const char* name;
    ClockModel proposed; // A -> C, against A->B (10) and B->C (5)
    bool accepted;
};

class GraphContradictionTable : public ::testing::TestWithParam<ContradictionCase> {};

// The two stored edges predict offset 15 and rate 1 from a to c with confidence 0.88209. The rows
// put the accepted offset difference somewhere from 0.05 up to 0.2, and the rate difference from
// 0.0001 up to 0.0003.
TEST_P(GraphContradictionTable, RefusesRelationshipsThatContradictAConfidentPrediction) {
    const ContradictionCase& c = GetParam();
    SyncGraph graph;
    ASSERT_TRUE(graph.add("file:///a.mov", "file:///b.wav", model(10), 0.9));
    ASSERT_TRUE(graph.add("file:///b.wav", "file:///c.wav", model(5), 0.9));
    // At 0.95 the new relationship is more confident than the prediction, yet a contradiction is
    // still refused.
    EXPECT_EQ(graph.add("file:///a.mov", "file:///c.wav", c.proposed, 0.95), c.accepted);
    if (c.accepted) {
        EXPECT_TRUE(graph.inconsistencies().empty());
        EXPECT_EQ(graph.edges("file:///a.mov").size(), 2u);
    } else {
        // The text is compared literally, with the nodes in the order they were given to add.
        EXPECT_EQ(graph.inconsistencies(),
                  (std::vector<std::string>{"Ciclu contradictoriu: file:///a.mov ↔ file:///c.wav"}));
        EXPECT_EQ(graph.edges("file:///a.mov").size(), 1u);
        EXPECT_EQ(graph.edges("file:///c.wav").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GraphContradictionTable,
                         ::testing::Values(ContradictionCase{"OffsetWithinTolerance", model(15.05), true},
                                           ContradictionCase{"OffsetBeyondTolerance", model(15.2), false},
                                           ContradictionCase{"RateBeyondTolerance", model(15, 1.0003), false},
                                           ContradictionCase{"RateWithinTolerance", model(15, 1.0001), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyncGraph, AWeakPredictionDoesNotBlock) {
    SyncGraph graph;
    ASSERT_TRUE(graph.add("A", "B", model(10), 0.805));
    const auto prediction = graph.predict("A", "B", 4);
    ASSERT_TRUE(prediction);
    // One hop takes 0.805 to 0.79695, just under 0.8. That is too weak to refuse offset 50 against
    // 10, so both relationships stay side by side.
    EXPECT_NEAR(prediction->confidence, 0.79695, 1e-12);
    EXPECT_TRUE(graph.add("A", "B", model(50), 0.9));
    EXPECT_EQ(graph.edges("A").size(), 2u);
    EXPECT_EQ(graph.edges("B").size(), 2u);
    EXPECT_TRUE(graph.inconsistencies().empty());
}

TEST(SyncGraph, PredictionEdgeCases) {
    SyncGraph empty;
    // A node predicts itself with the identity model, even in a graph that has never seen it.
    const auto self = empty.predict("A", "A", 4);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->model, ClockModel(0, 1, 0, 0, 0));
    EXPECT_EQ(self->confidence, 1);
    EXPECT_EQ(self->path, std::vector<std::string>{"A"});
    EXPECT_FALSE(empty.predict("A", "B", 4));

    SyncGraph graph;
    ASSERT_TRUE(graph.add("A", "B", model(1), 0.9));
    // The last argument limits the number of edges, so 0 rules out even a direct neighbour.
    EXPECT_FALSE(graph.predict("A", "B", 0));
    EXPECT_TRUE(graph.predict("A", "B", 1));
}

TEST(SyncGraph, PrefersTheMostConfidentPathOverTheShortest) {
    SyncGraph graph;
    ASSERT_TRUE(graph.add("A", "B", model(1), 1));
    ASSERT_TRUE(graph.add("B", "C", model(2), 1));
    // Offset 3 equals 1 + 2; another value could be refused here, as the two-hop prediction has
    // confidence 0.9801. The direct edge yields 0.8 * 0.99 = 0.792 and loses.
    ASSERT_TRUE(graph.add("A", "C", model(3), 0.8)); // agrees with the two-hop prediction
    const auto prediction = graph.predict("A", "C", 4);
    ASSERT_TRUE(prediction);
    EXPECT_EQ(prediction->path, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_NEAR(prediction->confidence, 0.9801, 1e-12);
}

TEST(SyncGraph, ComposesOffsetsAndRates) {
    SyncGraph graph;
    ASSERT_TRUE(graph.add("A", "B", model(2, 1.0001, 0.001, 30), 0.9));
    ASSERT_TRUE(graph.add("B", "C", model(3, 0.9999, 0.003, 12), 0.9));
    const auto prediction = graph.predict("A", "C", 4);
    ASSERT_TRUE(prediction);
    // Substituting the first model into the second gives 3 + 0.9999 * (2 + 1.0001 a), so the first
    // offset is scaled by the second rate. Residuals add up, while the span is the smaller of 30
    // and 12.
    EXPECT_EQ(prediction->model.offset, 3 + 0.9999 * 2);
    EXPECT_EQ(prediction->model.rate, 1.0001 * 0.9999);
    EXPECT_EQ(prediction->model.residual, 0.001 + 0.003);
    EXPECT_EQ(prediction->model.span, 12);
}

TEST(SyncGraph, NeverPassesThroughTheTargetOrANodeTwice) {
    SyncGraph graph;
    ASSERT_TRUE(graph.add("A", "B", model(1), 0.9));
    ASSERT_TRUE(graph.add("B", "C", model(1), 0.95));
    ASSERT_TRUE(graph.add("A", "C", model(2), 0.85));
    // A->C direct: 0.8415; A->B->C: min(0.891, 0.95) * 0.99 = 0.88209.
    const auto toC = graph.predict("A", "C", 4);
    ASSERT_TRUE(toC);
    EXPECT_EQ(toC->path, (std::vector<std::string>{"A", "B", "C"}));
    // To B: directly (0.891) or A->C->B (min(0.8415, 0.95) * 0.99); never through B twice.
    const auto toB = graph.predict("A", "B", 4);
    ASSERT_TRUE(toB);
    // The detour through C comes to 0.8415 * 0.99 = 0.833085, below the direct 0.891.
    EXPECT_EQ(toB->path, (std::vector<std::string>{"A", "B"}));
}

TEST(SyncGraph, ReachesFourHopsButNotFive) {
    SyncGraph graph;
    const std::vector<std::string> chain = {"A", "B", "C", "D", "E", "F"};
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        ASSERT_TRUE(graph.add(chain[i], chain[i + 1], model(1), 1));
    const auto four = graph.predict("A", "E", 4);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->path.size(), 5u);
    EXPECT_EQ(four->model.offset, 4);
    EXPECT_NEAR(four->confidence, std::pow(0.99, 4), 1e-12);
    // F is five edges from A, one over the limit; E needs four, so a limit of 3 fails as well.
    EXPECT_FALSE(graph.predict("A", "F", 4));
    EXPECT_FALSE(graph.predict("A", "E", 3));
    // Backwards along the inverse edges.
    const auto back = graph.predict("E", "A", 4);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->model.offset, -4);
}

TEST(SyncGraph, PredictionJsonRoundTrips) {
    GraphPrediction prediction{model(1.5, 1.0001), 0.9, {"file:///a.mov", "file:///b.wav"}};
    EXPECT_EQ(GraphPrediction::fromJson(prediction.toJson()), prediction);
    Json missing = prediction.toJson();
    // A missing path must be an error, not read as an empty one.
    missing.erase("path");
    EXPECT_THROW(GraphPrediction::fromJson(missing), JsonFormatError);
}

} // namespace

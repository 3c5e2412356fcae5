#pragma once
// The audio relationships a run has verified with high confidence, each a
// clock model between two files, and the prediction of a relationship between
// two files that were never matched directly by chaining verified ones.
//
// Nodes are files named by their FileURL absolute string. An edge's model maps
// time in the node whose list holds it to time in its far end. Every accepted
// relationship is stored twice, as itself and as its inverse on the far node.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brevlund/core/Json.hpp"
#include "brevlund/decision/SyncDecision.hpp"

namespace brevlund {

// A composed relationship from the first node of `path` to its last.
struct GraphPrediction {
    ClockModel model;
    double confidence = 1;
    std::vector<std::string> path; // both ends included; hops = size - 1

    Json toJson() const;
    static GraphPrediction fromJson(const Json& json);
    friend bool operator==(const GraphPrediction&, const GraphPrediction&) = default;
};

// A value: copying the graph copies its contents. Touched by one run only.
class SyncGraph {
  public:
    struct Edge {
        std::string to;
        ClockModel model; // time in the holding node -> time in `to`
        double confidence = 0;
        friend bool operator==(const Edge&, const Edge&) = default;
    };

    // The weakest confidence an edge may have, and the tolerances within which
    // a new relationship agrees with what the graph already implies.
    static constexpr double minimumConfidence = 0.8;
    static constexpr double offsetTolerance = 0.1;  // seconds
    static constexpr double rateTolerance = 0.0002; // 200 ppm
    static constexpr double hopFactor = 0.99;       // confidence kept per hop
    static constexpr int searchHops = 4;

    // True when the relationship is in the graph afterwards (added now, or an
    // identical edge was there); false when refused: the same node twice, a
    // non-finite offset, a rate that is not finite and positive, a confidence
    // outside [0.8, 1], or a contradiction of a confident prediction (which
    // records "Ciclu contradictoriu: " + from + " ↔ " + to).
    bool add(const std::string& from, const std::string& to, const ClockModel& model, double confidence);

    // The relationship of highest confidence over paths of at most `maxHops`
    // hops without a repeated node (breadth-first, every path explored; the
    // first found wins among equal confidences), or none. From a node to
    // itself: the identity with path [from].
    std::optional<GraphPrediction> predict(const std::string& from, const std::string& to, int maxHops) const;

    const std::unordered_map<std::string, std::vector<Edge>>& edges() const { return edges_; }
    // The edges leaving a node, in the order added (empty for an unknown node).
    const std::vector<Edge>& edges(const std::string& node) const;
    const std::vector<std::string>& inconsistencies() const { return inconsistencies_; }

  private:
    std::unordered_map<std::string, std::vector<Edge>> edges_;
    std::vector<std::string> inconsistencies_;
};

} // namespace brevlund

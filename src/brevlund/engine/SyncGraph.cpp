/*
 * Stores clock relationships between files as edges in both directions and derives unmeasured ones
 * by chaining edges. Adding an edge first asks the prediction search what the stored edges already
 * imply and refuses a clear contradiction, so the order of additions decides which of two
 * conflicting relationships stays. The search extends paths hop by hop from an identity model,
 * composing clocks and lowering confidence as it goes.
 */
#include "brevlund/engine/SyncGraph.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace brevlund {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw JsonFormatError(what);
}

// Lets the const lookup return a reference for an unknown node without inserting an empty list
// into the map.
const std::vector<SyncGraph::Edge> noEdges;

} // namespace

Json GraphPrediction::toJson() const {
    return Json{
        {"model", model.toJson()}, {"confidence", json::finite(confidence, "confidence")}, {"path", path}};
}

GraphPrediction GraphPrediction::fromJson(const Json& j) {
    GraphPrediction prediction;
    prediction.model = ClockModel::fromJson(json::require(j, "model"));
    prediction.confidence = json::requireDouble(j, "confidence");
    const Json& path = json::require(j, "path");
    if (!path.is_array())
        fail("expected an array: path");
    for (const Json& node : path)
        prediction.path.push_back(json::asString(node));
    return prediction;
}

const std::vector<SyncGraph::Edge>& SyncGraph::edges(const std::string& node) const {
    auto it = edges_.find(node);
    return it == edges_.end() ? noEdges : it->second;
}

bool SyncGraph::add(const std::string& from, const std::string& to, const ClockModel& model,
                    double confidence) {
    if (from == to)
        return false;
    if (!std::isfinite(model.offset))
        return false;
    if (!std::isfinite(model.rate) || !(model.rate > 0))
        return false;
    if (!std::isfinite(confidence) || confidence < minimumConfidence || confidence > 1)
        return false;

    // Equality covers every field, so an agreeing relationship with, say, another confidence is
    // stored as a parallel edge.
    const Edge edge{to, model, confidence};
    const auto& existing = edges(from);
    if (std::find(existing.begin(), existing.end(), edge) != existing.end())
        return true;

    // The offsets are compared at time 0 of `from`.
    if (auto prediction = predict(from, to, searchHops)) {
        // A weak prediction cannot veto: a single edge of confidence 0.8 predicts with 0.8 * 0.99
        // = 0.792, below the minimum.
        if (prediction->confidence >= minimumConfidence &&
            (std::fabs(prediction->model.offset - model.offset) > offsetTolerance ||
             std::fabs(prediction->model.rate - model.rate) > rateTolerance)) {
            inconsistencies_.push_back("Ciclu contradictoriu: " + from + " ↔ " + to);
            return false;
        }
    }

    edges_[from].push_back(edge);
    // Solves to = offset + rate * from for `from`; the positive rate checked above keeps the
    // division valid. Offset 10 and rate 2 give -5 and 0.5: time 3 maps to 16, and 16 back to 3.
    const ClockModel inverse(-model.offset / model.rate, 1 / model.rate, model.residual, model.span,
                             model.points);
    edges_[to].push_back(Edge{from, inverse, confidence});
    return true;
}

std::optional<GraphPrediction> SyncGraph::predict(const std::string& from, const std::string& to,
                                                  int maxHops) const {
    GraphPrediction identity;
    identity.model = ClockModel(0, 1, 0, 0, 0);
    identity.confidence = 1;
    identity.path = {from};
    if (from == to)
        return identity;

    // No visited set across paths: every path without a repeated node is
    // walked, so the result is the most confident path, not the shortest.
    std::optional<GraphPrediction> result;
    std::deque<GraphPrediction> queue{std::move(identity)};
    while (!queue.empty()) {
        GraphPrediction entry = std::move(queue.front());
        queue.pop_front();
        // A path of n nodes has n - 1 hops, so with maxHops 4 a path of 5 nodes is not extended.
        // The negative test comes first because the cast would turn -1 into a huge limit.
        if (maxHops < 0 || entry.path.size() > static_cast<std::size_t>(maxHops))
            continue;
        const bool firstHop = entry.path.size() == 1;
        for (const Edge& edge : edges(entry.path.back())) {
            if (std::find(entry.path.begin(), entry.path.end(), edge.to) != entry.path.end())
                continue;
            GraphPrediction next;
            // Applies the edge's clock to the result of the path's clock. Path offset 10 and edge
            // offset 1 with rate 2 give 1 + 2 * 10 = 21.
            next.model.offset = edge.model.offset + edge.model.rate * entry.model.offset;
            next.model.rate = entry.model.rate * edge.model.rate;
            next.model.residual = entry.model.residual + edge.model.residual;
            // The identity's span is 0, so taking the minimum on the first hop would hold every
            // span at 0.
            next.model.span = firstHop ? edge.model.span : std::min(entry.model.span, edge.model.span);
            next.model.points = entry.model.points + edge.model.points;
            next.confidence = std::min(entry.confidence, edge.confidence) * hopFactor;
            next.path = entry.path;
            next.path.push_back(edge.to);
            if (edge.to == to) {
                if (!result || next.confidence > result->confidence)
                    result = std::move(next);
            } else {
                // Only paths that have not reached `to` go on, since no path may visit it twice.
                queue.push_back(std::move(next));
            }
        }
    }
    return result;
}

} // namespace brevlund

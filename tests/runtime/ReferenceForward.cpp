/*
 * Works out, in double precision and with no cache, the Qwen3 logits that the runtime's results
 * are checked against. `Reference` reads its weights by name from `model.reference`. `run` embeds
 * every token, then passes them through each layer in two passes: first normalisation and the
 * query, key and value projections for every position, then causal attention and the gated MLP.
 * Last comes the output projection. `referenceLogits` wraps one `run`. `referenceGreedy` calls it
 * again on the whole grown sequence for each new token.
 */
#include "ReferenceForward.h"

#include <cmath>
#include <string>

namespace marlek::test {

namespace {

using Vector = std::vector<double>;

// `o` is initialised from `model`, so `model` must stay declared first. `Reference{model}` leaves
// `o` to its default member initialiser.
struct Reference {
    const TinyModel& model;
    const TinyModelOptions& o = model.options;

    // `at` throws `std::out_of_range` for a name the fixture did not write.
    const Vector& weight(const std::string& name) const { return model.reference.at(name); }

    // `w` is row-major with `rows` rows of `x.size()` columns. For example, with 3 inputs, `y[1]`
    // is the dot product of `w[3..5]` with `x`.
    Vector linear(const std::string& name, const Vector& x, int rows) const {
        const Vector& w = weight(name);
        const std::size_t cols = x.size();
        Vector y(rows, 0.0);
        for (int r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c)
                y[r] += w[r * cols + c] * x[c];
        return y;
    }

    // x / sqrt(mean(x²) + ε) · weight
    static Vector rmsNorm(const Vector& x, const Vector& weight) {
        double squares = 0;
        for (const double value : x)
            squares += value * value;
        // For x = {3, 4}, the mean square is 12.5, so each value is divided by about 3.536 before
        // scaling by `weight`.
        const double inverse = 1.0 / std::sqrt(squares / x.size() + 1e-6);
        Vector y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            y[i] = x[i] * inverse * weight[i];
        return y;
    }

    // The halves (i, i + d/2) of each head rotated by position · θ^(−2i/d).
    void rope(double* head, int position) const {
        const int half = o.headDim / 2;
        for (int i = 0; i < half; ++i) {
            // The base is 1000000. With headDim 4, pair 0 turns by `position` radians and pair 1
            // by `position`·10⁻³.
            const double angle = position * std::pow(1000000.0, -2.0 * i / o.headDim);
            const double a = head[i];
            const double b = head[i + half];
            // `a` and `b` are saved first. Writing `head[i]` before computing `head[i + half]`
            // would rotate an already-rotated value.
            head[i] = a * std::cos(angle) - b * std::sin(angle);
            head[i + half] = a * std::sin(angle) + b * std::cos(angle);
        }
    }

    std::vector<Vector> run(const std::vector<int>& tokens) const {
        const int n = static_cast<int>(tokens.size());
        const int hidden = o.hiddenSize;
        const int d = o.headDim;
        std::vector<Vector> x(n);
        const Vector& embedding = weight("model.embed_tokens.weight");
        // A token's row starts at `tokens[t] * hidden` in the flat embedding.
        for (int t = 0; t < n; ++t)
            x[t] = Vector(embedding.begin() + static_cast<std::ptrdiff_t>(tokens[t]) * hidden,
                          embedding.begin() + static_cast<std::ptrdiff_t>(tokens[t] + 1) * hidden);

        for (int l = 0; l < o.layers; ++l) {
            const std::string p = "model.layers." + std::to_string(l) + ".";
            std::vector<Vector> q(n), k(n), v(n);
            // Every position's queries, keys and values are finished here, before the second loop
            // reads the keys and values of earlier positions.
            for (int t = 0; t < n; ++t) {
                const Vector h = rmsNorm(x[t], weight(p + "input_layernorm.weight"));
                q[t] = linear(p + "self_attn.q_proj.weight", h, o.heads * d);
                k[t] = linear(p + "self_attn.k_proj.weight", h, o.kvHeads * d);
                v[t] = linear(p + "self_attn.v_proj.weight", h, o.kvHeads * d);
                // Each head is normalised on its own with the shared `q_norm` weight of length d,
                // then rotated by its position `t`.
                for (int head = 0; head < o.heads; ++head) {
                    Vector part(q[t].begin() + head * d, q[t].begin() + (head + 1) * d);
                    part = rmsNorm(part, weight(p + "self_attn.q_norm.weight"));
                    rope(part.data(), t);
                    std::copy(part.begin(), part.end(), q[t].begin() + head * d);
                }
                for (int head = 0; head < o.kvHeads; ++head) {
                    Vector part(k[t].begin() + head * d, k[t].begin() + (head + 1) * d);
                    part = rmsNorm(part, weight(p + "self_attn.k_norm.weight"));
                    rope(part.data(), t);
                    std::copy(part.begin(), part.end(), k[t].begin() + head * d);
                }
                // The runtime keeps keys and values in half precision.
                for (auto* cached : {&k[t], &v[t]})
                    for (double& value : *cached)
                        value = f16Value(f16Bits(static_cast<float>(value)));
            }
            // Second pass: attention, residual add, then the MLP, all position by position.
            for (int t = 0; t < n; ++t) {
                Vector attended(o.heads * d, 0.0);
                for (int head = 0; head < o.heads; ++head) {
                    // Consecutive query heads share one key-value head. With 16 heads and 8 kv
                    // heads, heads 0 and 1 both read kv head 0.
                    const int kv = head / (o.heads / o.kvHeads);
                    std::vector<double> scores(t + 1);
                    // Subtracting the largest score before `exp` keeps it from overflowing and
                    // leaves the softmax unchanged.
                    double largest = -INFINITY;
                    // Causal attention: position `t` sees only positions 0..t.
                    for (int j = 0; j <= t; ++j) {
                        double dot = 0;
                        for (int i = 0; i < d; ++i)
                            dot += q[t][head * d + i] * k[j][kv * d + i];
                        scores[j] = dot / std::sqrt(static_cast<double>(d));
                        largest = std::max(largest, scores[j]);
                    }
                    double total = 0;
                    for (auto& score : scores)
                        total += (score = std::exp(score - largest));
                    for (int j = 0; j <= t; ++j)
                        for (int i = 0; i < d; ++i)
                            attended[head * d + i] += scores[j] / total * v[j][kv * d + i];
                }
                // The attention output goes back through `o_proj` and is added to the residual
                // stream.
                const Vector out = linear(p + "self_attn.o_proj.weight", attended, hidden);
                for (int i = 0; i < hidden; ++i)
                    x[t][i] += out[i];
                const Vector h = rmsNorm(x[t], weight(p + "post_attention_layernorm.weight"));
                Vector gate = linear(p + "mlp.gate_proj.weight", h, o.intermediateSize);
                const Vector up = linear(p + "mlp.up_proj.weight", h, o.intermediateSize);
                for (int i = 0; i < o.intermediateSize; ++i)
                    gate[i] = gate[i] / (1 + std::exp(-gate[i])) * up[i];
                const Vector down = linear(p + "mlp.down_proj.weight", gate, hidden);
                for (int i = 0; i < hidden; ++i)
                    x[t][i] += down[i];
            }
        }
        std::vector<Vector> logits(n);
        // With tied embeddings, the embedding matrix doubles as the output layer.
        const std::string head = o.tiedEmbeddings ? "model.embed_tokens.weight" : "lm_head.weight";
        for (int t = 0; t < n; ++t)
            logits[t] = linear(head, rmsNorm(x[t], weight("model.norm.weight")), o.vocabSize);
        return logits;
    }
};

} // namespace

std::vector<std::vector<double>> referenceLogits(const TinyModel& model, const std::vector<int>& tokens) {
    return Reference{model}.run(tokens);
}

// `prompt` is taken by value and grows by each chosen token. Each step reruns the full forward
// pass over the whole sequence.
std::vector<int> referenceGreedy(const TinyModel& model, std::vector<int> prompt, int count) {
    std::vector<int> continuation;
    for (int i = 0; i < count; ++i) {
        const auto logits = referenceLogits(model, prompt).back();
        // `max_element` returns the first of equal maxima, so ties go to the lowest id.
        const int best = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        continuation.push_back(best);
        prompt.push_back(best);
    }
    return continuation;
}

} // namespace marlek::test

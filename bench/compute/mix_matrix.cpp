// The matrix part: products of small integer matrices, with a scaled sum
// and a bit-field pass over the result. The check: the product C = A*B
// must satisfy C*x == A*(B*x) for a vector x (exact in 32-bit wrapping
// arithmetic), which costs far less than multiplying again.
#include "compute_mix.h"

namespace {

const int size = 12;
typedef int32_t matrix[size][size];
matrix a, b, c;

void fill(matrix m, uint32_t *state) {
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) m[i][j] = (int32_t)(mix_random(state) & 0xffff) - 0x8000;
}

void multiply(matrix out, matrix left, matrix right) {
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) {
            uint32_t sum = 0;
            for (int k = 0; k < size; ++k) sum += (uint32_t)left[i][k] * (uint32_t)right[k][j];
            out[i][j] = (int32_t)sum;
        }
}

void times_vector(uint32_t out[size], matrix m, const uint32_t x[size]) {
    for (int i = 0; i < size; ++i) {
        uint32_t sum = 0;
        for (int k = 0; k < size; ++k) sum += (uint32_t)m[i][k] * x[k];
        out[i] = sum;
    }
}

}  // namespace

uint32_t mix_matrix(uint32_t seed, const char **failure) {
    uint32_t state = seed ^ 0x5bd1e995u;
    fill(a, &state);
    fill(b, &state);
    multiply(c, a, b);

    uint32_t x[size], bx[size], abx[size], cx[size];
    for (int i = 0; i < size; ++i) x[i] = mix_random(&state);
    times_vector(bx, b, x);
    times_vector(abx, a, bx);
    times_vector(cx, c, x);
    for (int i = 0; i < size; ++i)
        if (abx[i] != cx[i] && !*failure) *failure = "the matrix product does not match A*(B*x)";

    // A scaled sum and a pass over bit fields, as filters and codecs do.
    uint32_t result = 0;
    int32_t scale = (int32_t)(seed & 0xff) + 1;
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) {
            int32_t v = c[i][j] * scale + a[i][j];
            result += (uint32_t)((v >> 3) & 0x7f) + (uint32_t)((v >> 11) & 0x3f);
            if (v < 0) result ^= (uint32_t)v;
        }
    return result;
}

// fsin, an instruction the machine runs on the host's x87 rather than in
// the emulator, kFsinRounds times: each counts where it is, as any other.
constexpr int kFsinRounds = 50;

int main() {
    double x = 0.5;
    for (int i = 0; i < kFsinRounds; ++i)
        asm volatile("fsin" : "+t"(x));
    return x > 1 ? 1 : 0;
}

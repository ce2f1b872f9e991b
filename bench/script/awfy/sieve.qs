// Sieve, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md in
// this folder). Arrays are lists filled to their size before use.

fun sieve(flags, size) {
    var primeCount = 0;
    for (var i = 2; i <= size; i++) {
        if (flags[i - 1]) {
            primeCount = primeCount + 1;
            var k = i + i;
            while (k <= size) {
                flags[k - 1] = false;
                k = k + i;
            }
        }
    }
    return primeCount;
}

fun benchmark() {
    var flags = [];
    for (var i = 0; i < 5000; i++)
        push(flags, true);
    return sieve(flags, 5000);
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    for (var i = 0; i < innerIterations; i++) {
        if (benchmark() != 669)
            return false;
    }
    return true;
}

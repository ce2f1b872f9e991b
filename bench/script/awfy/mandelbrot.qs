// Mandelbrot, ported from the "Are We Fast Yet?" benchmark suite
// (LICENSE.md in this folder). The inner iterations are the size of the
// image, as in the suite.

fun mandelbrot(size : LINT) -> LINT {
    var sum : LINT = 0;
    var byteAcc : LINT = 0;
    var bitNum : LINT = 0;
    var y : LINT = 0;
    while (y < size) {
        var ci : LREAL = (2.0 * y / size) - 1.0;
        var x : LINT = 0;
        while (x < size) {
            var zrzr : LREAL = 0.0;
            var zizi : LREAL = 0.0;
            var zi : LREAL = 0.0;
            var cr : LREAL = (2.0 * x / size) - 1.5;
            var z : LINT = 0;
            var notDone = true;
            var escape : LINT = 0;
            while (notDone && z < 50) {
                var zr : LREAL = zrzr - zizi + cr;
                zi = 2.0 * zr * zi + ci;
                // preserve recalculation
                zrzr = zr * zr;
                zizi = zi * zi;
                if (zrzr + zizi > 4.0) {
                    notDone = false;
                    escape = 1;
                }
                z = z + 1;
            }
            byteAcc = (byteAcc << 1) + escape;
            bitNum = bitNum + 1;
            if (bitNum == 8) {
                sum = sum ^ byteAcc;
                byteAcc = 0;
                bitNum = 0;
            } else if (x == size - 1) {
                byteAcc = byteAcc << (8 - bitNum);
                sum = sum ^ byteAcc;
                byteAcc = 0;
                bitNum = 0;
            }
            x = x + 1;
        }
        y = y + 1;
    }
    return sum;
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    var result = mandelbrot(innerIterations);
    if (innerIterations == 500)
        return result == 191;
    if (innerIterations == 750)
        return result == 50;
    if (innerIterations == 1)
        return result == 128;
    print $"No verification result for ${innerIterations} found";
    print $"Result is: ${result}";
    return false;
}

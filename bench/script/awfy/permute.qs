// Permute, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md in
// this folder).

class Permute {
    var count = 0;
    var v = null;

    fun run() {
        this.count = 0;
        this.v = [0, 0, 0, 0, 0, 0];
        this.permute(6);
        return this.count;
    }

    fun permute(n) {
        this.count = this.count + 1;
        if (n != 0) {
            var n1 = n - 1;
            this.permute(n1);
            for (var i = n - 1; i >= 0; i--) {
                this.swap(n1, i);
                this.permute(n1);
                this.swap(n1, i);
            }
        }
    }

    fun swap(i, j) {
        var tmp = this.v[i];
        this.v[i] = this.v[j];
        this.v[j] = tmp;
    }
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    for (var i = 0; i < innerIterations; i++) {
        if ((new Permute).run() != 8660)
            return false;
    }
    return true;
}

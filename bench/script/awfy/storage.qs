// Storage, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md in
// this folder). Arrays are lists filled to their size before use (with
// null, as the suite's languages with fixed-size arrays do).

class Random {
    var seed = 74755;
    fun next() {
        this.seed = ((this.seed * 1309) + 13849) & 65535;
        return this.seed;
    }
}

class Storage {
    var count = 0;

    fun buildTreeDepth(depth, random) {
        this.count = this.count + 1;
        if (depth == 1) {
            var leaf = [];
            var size = random.next() % 10 + 1;
            for (var i = 0; i < size; i++)
                push(leaf, null);
            return leaf;
        }
        var arr = [];
        for (var i = 0; i < 4; i++)
            push(arr, this.buildTreeDepth(depth - 1, random));
        return arr;
    }
}

fun benchmark() {
    var random = new Random;
    var storage = new Storage;
    storage.buildTreeDepth(7, random);
    return storage.count;
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    for (var i = 0; i < innerIterations; i++) {
        if (benchmark() != 5461)
            return false;
    }
    return true;
}

// Queens, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md in
// this folder). Arrays are lists filled to their size before use.

class Queens {
    var freeRows = null;
    var freeMaxs = null;
    var freeMins = null;
    var queenRows = null;

    fun filled(size, value) {
        var list = [];
        for (var i = 0; i < size; i++)
            push(list, value);
        return list;
    }

    fun queens() -> BOOL {
        this.freeRows = this.filled(8, true);
        this.freeMaxs = this.filled(16, true);
        this.freeMins = this.filled(16, true);
        this.queenRows = this.filled(8, -1);
        return this.placeQueen(0);
    }

    fun placeQueen(c) -> BOOL {
        for (var r = 0; r < 8; r++) {
            if (this.getRowColumn(r, c)) {
                this.queenRows[r] = c;
                this.setRowColumn(r, c, false);
                if (c == 7)
                    return true;
                if (this.placeQueen(c + 1))
                    return true;
                this.setRowColumn(r, c, true);
            }
        }
        return false;
    }

    fun getRowColumn(r, c) -> BOOL {
        return this.freeRows[r] && this.freeMaxs[c + r] && this.freeMins[c - r + 7];
    }

    fun setRowColumn(r, c, v) {
        this.freeRows[r] = v;
        this.freeMaxs[c + r] = v;
        this.freeMins[c - r + 7] = v;
    }
}

fun benchmark() -> BOOL {
    var result = true;
    for (var i = 0; i < 10; i++)
        result = result && (new Queens).queens();
    return result;
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    for (var i = 0; i < innerIterations; i++) {
        if (!benchmark())
            return false;
    }
    return true;
}

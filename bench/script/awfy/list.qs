// List, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md in
// this folder).

class Element {
    var val = 0;
    var next = null;

    fun init(v) {
        this.val = v;
        return this;
    }

    fun length() {
        if (this.next == null)
            return 1;
        return 1 + this.next.length();
    }
}

fun makeList(length) {
    if (length == 0)
        return null;
    var e = (new Element).init(length);
    e.next = makeList(length - 1);
    return e;
}

fun isShorterThan(x, y) -> BOOL {
    var xTail = x;
    var yTail = y;
    while (yTail != null) {
        if (xTail == null)
            return true;
        xTail = xTail.next;
        yTail = yTail.next;
    }
    return false;
}

fun tail(x, y, z) {
    if (isShorterThan(y, x))
        return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y));
    return z;
}

fun benchmark() {
    var result = tail(makeList(15), makeList(10), makeList(6));
    return result.length();
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    for (var i = 0; i < innerIterations; i++) {
        if (benchmark() != 10)
            return false;
    }
    return true;
}

// Towers, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md in
// this folder). The language has no exceptions to raise: a misplaced disk
// ends the run with panic.

class TowersDisk {
    var size = 0;
    var next = null;

    fun init(size) {
        this.size = size;
        return this;
    }
}

class Towers {
    var piles = null;
    var movesDone = 0;

    fun run() {
        this.piles = [null, null, null];
        this.buildTowerAt(0, 13);
        this.movesDone = 0;
        this.moveDisks(13, 0, 1);
        return this.movesDone;
    }

    fun pushDisk(disk, pile) {
        var top = this.piles[pile];
        if (top != null && disk.size >= top.size)
            panic "Cannot put a big disk on a smaller one";
        disk.next = top;
        this.piles[pile] = disk;
    }

    fun popDiskFrom(pile) {
        var top = this.piles[pile];
        if (top == null)
            panic "Attempting to remove a disk from an empty pile";
        this.piles[pile] = top.next;
        top.next = null;
        return top;
    }

    fun moveTopDisk(fromPile, toPile) {
        this.pushDisk(this.popDiskFrom(fromPile), toPile);
        this.movesDone = this.movesDone + 1;
    }

    fun buildTowerAt(pile, disks) {
        for (var i = disks; i >= 1; i--)
            this.pushDisk((new TowersDisk).init(i), pile);
    }

    fun moveDisks(disks, fromPile, toPile) {
        if (disks == 1) {
            this.moveTopDisk(fromPile, toPile);
        } else {
            var otherPile = 3 - fromPile - toPile;
            this.moveDisks(disks - 1, fromPile, otherPile);
            this.moveTopDisk(fromPile, toPile);
            this.moveDisks(disks - 1, otherPile, toPile);
        }
    }
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    for (var i = 0; i < innerIterations; i++) {
        if ((new Towers).run() != 8191)
            return false;
    }
    return true;
}

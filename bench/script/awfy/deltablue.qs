// DeltaBlue, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md
// in this folder). The language's nearest constructs: strength symbols are
// small integers and the suite's identity dictionaries of them are lists
// indexed by them; a constraint's direction is 1 (forward), -1 (backward)
// or 0 (none); the suite's Vector is the class Vector below over a list
// filled to its capacity (its sort is an insertion sort: DeltaBlue sorts at
// most two elements); a failed check ends the run with panic.

var ABSOLUTE_STRONGEST = 0;
var REQUIRED = 1;
var STRONG_PREFERRED = 2;
var PREFERRED = 3;
var STRONG_DEFAULT = 4;
var DEFAULT = 5;
var WEAK_DEFAULT = 6;
var ABSOLUTE_WEAKEST = 7;
var STRENGTH_TABLE = [-10000, -800, -600, -400, -200, 0, 500, 10000];

class Vector {
    var storage = null;
    var firstIdx = 0;
    var lastIdx = 0;

    fun init(size) {
        this.storage = [];
        for (var i = 0; i < size; i++)
            push(this.storage, null);
        return this;
    }

    fun with(element) {
        this.init(1);
        this.append(element);
        return this;
    }

    fun at(index) {
        if (index >= len(this.storage))
            return null;
        return this.storage[index];
    }

    fun append(element) {
        if (this.lastIdx >= len(this.storage)) {
            // Twice the capacity (at least 10), the elements kept.
            var grown = len(this.storage) * 2;
            if (grown < 10)
                grown = 10;
            while (len(this.storage) < grown)
                push(this.storage, null);
        }
        this.storage[this.lastIdx] = element;
        this.lastIdx = this.lastIdx + 1;
    }

    fun isEmpty() -> BOOL { return this.lastIdx == this.firstIdx; }

    fun each(fn) {
        for (var i = this.firstIdx; i < this.lastIdx; i++)
            fn(this.storage[i]);
    }

    fun removeFirst() {
        if (this.isEmpty())
            return null;
        this.firstIdx = this.firstIdx + 1;
        return this.storage[this.firstIdx - 1];
    }

    fun remove(object) -> BOOL {
        if (this.isEmpty())
            return false;
        var newArray = [];
        var capacity = len(this.storage);
        for (var i = 0; i < capacity; i++)
            push(newArray, null);
        var newLast = 0;
        var found = false;
        for (var i = this.firstIdx; i < this.lastIdx; i++) {
            var it = this.storage[i];
            if (it == object) {
                found = true;
            } else {
                newArray[newLast] = it;
                newLast = newLast + 1;
            }
        }
        this.storage = newArray;
        this.lastIdx = newLast;
        this.firstIdx = 0;
        return found;
    }

    fun size() { return this.lastIdx - this.firstIdx; }

    fun sort(precedes) {
        for (var i = this.firstIdx + 1; i < this.lastIdx; i++) {
            var element = this.storage[i];
            var j = i - 1;
            while (j >= this.firstIdx && !precedes(this.storage[j], element) && precedes(element, this.storage[j])) {
                this.storage[j + 1] = this.storage[j];
                j = j - 1;
            }
            this.storage[j + 1] = element;
        }
    }
}

fun newVector() { return (new Vector).init(0); }
fun vectorWith(element) { return (new Vector).with(element); }

class Strength {
    var symbolicValue = 0;
    var arithmeticValue = 0;

    fun init(symbol) {
        this.symbolicValue = symbol;
        this.arithmeticValue = STRENGTH_TABLE[symbol];
        return this;
    }

    fun sameAs(strength) -> BOOL { return this.arithmeticValue == strength.arithmeticValue; }
    fun stronger(strength) -> BOOL { return this.arithmeticValue < strength.arithmeticValue; }
    fun weaker(strength) -> BOOL { return this.arithmeticValue > strength.arithmeticValue; }

    fun strongest(strength) {
        if (strength.stronger(this))
            return strength;
        return this;
    }

    fun weakest(strength) {
        if (strength.weaker(this))
            return strength;
        return this;
    }
}

var STRENGTH_CONSTANTS = [];
for (var symbol = 0; symbol < 8; symbol++)
    push(STRENGTH_CONSTANTS, (new Strength).init(symbol));

fun strengthOf(symbol) { return STRENGTH_CONSTANTS[symbol]; }

class AbstractConstraint {
    var strength = null;

    fun build(strengthSymbol) { this.strength = strengthOf(strengthSymbol); }

    fun isInput() -> BOOL { return false; }

    fun addConstraint(planner) {
        this.addToGraph();
        planner.incrementalAdd(this);
    }

    fun destroyConstraint(planner) {
        if (this.isSatisfied())
            planner.incrementalRemove(this);
        this.removeFromGraph();
    }

    fun inputsKnown(mark) -> BOOL {
        fun notKnown(v) -> BOOL { return !(v.mark == mark || v.stay || v.determinedBy == null); }
        return !this.inputsHasOne(notKnown);
    }

    fun satisfy(mark, planner) {
        var overridden = null;
        this.chooseMethod(mark);
        if (this.isSatisfied()) {
            // constraint can be satisfied
            // mark inputs to allow cycle detection in addPropagate
            fun markInput(i) { i.mark = mark; }
            this.inputsDo(markInput);
            var target = this.output();
            overridden = target.determinedBy;
            if (overridden != null)
                overridden.markUnsatisfied();
            target.determinedBy = this;
            if (!planner.addPropagate(this, mark))
                panic "Cycle encountered adding: Constraint removed";
            target.mark = mark;
        } else {
            overridden = null;
            if (this.strength.sameAs(strengthOf(REQUIRED)))
                panic "Failed to satisfy a required constraint";
        }
        return overridden;
    }
}

class BinaryConstraint < AbstractConstraint {
    var v1 = null;
    var v2 = null;
    var direction = 0;

    fun buildBinary(v1, v2, strength) {
        this.build(strength);
        this.v1 = v1;
        this.v2 = v2;
        this.direction = 0;
    }

    fun isSatisfied() -> BOOL { return this.direction != 0; }

    fun addToGraph() {
        this.v1.addConstraint(this);
        this.v2.addConstraint(this);
        this.direction = 0;
    }

    fun removeFromGraph() {
        if (this.v1 != null)
            this.v1.removeConstraint(this);
        if (this.v2 != null)
            this.v2.removeConstraint(this);
        this.direction = 0;
    }

    fun chooseMethod(mark) {
        if (this.v1.mark == mark) {
            if (this.v2.mark != mark && this.strength.stronger(this.v2.walkStrength))
                this.direction = 1;
            else
                this.direction = 0;
            return this.direction;
        }
        if (this.v2.mark == mark) {
            if (this.v1.mark != mark && this.strength.stronger(this.v1.walkStrength))
                this.direction = -1;
            else
                this.direction = 0;
            return this.direction;
        }
        // If we get here, neither variable is marked, so we have a choice.
        if (this.v1.walkStrength.weaker(this.v2.walkStrength)) {
            if (this.strength.stronger(this.v1.walkStrength))
                this.direction = -1;
            else
                this.direction = 0;
        } else {
            if (this.strength.stronger(this.v2.walkStrength))
                this.direction = 1;
            else
                this.direction = 0;
        }
        return this.direction;
    }

    fun inputsDo(fn) {
        if (this.direction == 1)
            fn(this.v1);
        else
            fn(this.v2);
    }

    fun inputsHasOne(fn) -> BOOL {
        if (this.direction == 1)
            return fn(this.v1);
        return fn(this.v2);
    }

    fun markUnsatisfied() { this.direction = 0; }

    fun output() {
        if (this.direction == 1)
            return this.v2;
        return this.v1;
    }

    fun recalculate() {
        var ihn = null;
        var target = null;
        if (this.direction == 1) {
            ihn = this.v1;
            target = this.v2;
        } else {
            ihn = this.v2;
            target = this.v1;
        }
        target.walkStrength = this.strength.weakest(ihn.walkStrength);
        target.stay = ihn.stay;
        if (target.stay)
            this.execute();
    }
}

class UnaryConstraint < AbstractConstraint {
    var outputVariable = null;
    var satisfied = false;

    fun buildUnary(v, strength, planner) {
        this.build(strength);
        this.outputVariable = v;
        this.satisfied = false;
        this.addConstraint(planner);
    }

    fun isSatisfied() -> BOOL { return this.satisfied; }

    fun addToGraph() {
        this.outputVariable.addConstraint(this);
        this.satisfied = false;
    }

    fun removeFromGraph() {
        if (this.outputVariable != null)
            this.outputVariable.removeConstraint(this);
        this.satisfied = false;
    }

    fun chooseMethod(mark) {
        this.satisfied = this.outputVariable.mark != mark && this.strength.stronger(this.outputVariable.walkStrength);
        return null;
    }

    fun inputsDo(fn) {
        // No-op. I have no input variable.
        return null;
    }

    fun inputsHasOne(fn) -> BOOL { return false; }

    fun markUnsatisfied() { this.satisfied = false; }

    fun output() { return this.outputVariable; }

    fun recalculate() {
        this.outputVariable.walkStrength = this.strength;
        this.outputVariable.stay = !this.isInput();
        if (this.outputVariable.stay)
            this.execute();  // stay optimization
    }
}

class EditConstraint < UnaryConstraint {
    fun init(v, strength, planner) {
        this.buildUnary(v, strength, planner);
        return this;
    }

    fun isInput() -> BOOL { return true; }

    fun execute() {
        // Edit constraints do nothing.
        return null;
    }
}

class EqualityConstraint < BinaryConstraint {
    fun init(var1, var2, strength, planner) {
        this.buildBinary(var1, var2, strength);
        this.addConstraint(planner);
        return this;
    }

    fun execute() {
        if (this.direction == 1)
            this.v2.value = this.v1.value;
        else
            this.v1.value = this.v2.value;
    }
}

class ScaleConstraint < BinaryConstraint {
    var scale = null;
    var offset = null;

    fun init(src, scale, offset, dest, strength, planner) {
        this.scale = scale;
        this.offset = offset;
        this.buildBinary(src, dest, strength);
        this.addConstraint(planner);
        return this;
    }

    fun addToGraph() {
        this.v1.addConstraint(this);
        this.v2.addConstraint(this);
        this.scale.addConstraint(this);
        this.offset.addConstraint(this);
        this.direction = 0;
    }

    fun removeFromGraph() {
        if (this.v1 != null)
            this.v1.removeConstraint(this);
        if (this.v2 != null)
            this.v2.removeConstraint(this);
        if (this.scale != null)
            this.scale.removeConstraint(this);
        if (this.offset != null)
            this.offset.removeConstraint(this);
        this.direction = 0;
    }

    fun execute() {
        if (this.direction == 1)
            this.v2.value = this.v1.value * this.scale.value + this.offset.value;
        else
            this.v1.value = (this.v2.value - this.offset.value) / this.scale.value;
    }

    fun inputsDo(fn) {
        if (this.direction == 1)
            fn(this.v1);
        else
            fn(this.v2);
        fn(this.scale);
        fn(this.offset);
    }

    fun recalculate() {
        var ihn = null;
        var target = null;
        if (this.direction == 1) {
            ihn = this.v1;
            target = this.v2;
        } else {
            target = this.v1;
            ihn = this.v2;
        }
        target.walkStrength = this.strength.weakest(ihn.walkStrength);
        target.stay = ihn.stay && this.scale.stay && this.offset.stay;
        if (target.stay)
            this.execute();  // stay optimization
    }
}

class StayConstraint < UnaryConstraint {
    fun init(v, strength, planner) {
        this.buildUnary(v, strength, planner);
        return this;
    }

    fun execute() {
        // Stay constraints do nothing.
        return null;
    }
}

class Variable {
    var value = 0;
    var constraints = null;
    var determinedBy = null;
    var walkStrength = null;
    var stay = true;
    var mark = 0;

    fun init(initialValue) {
        this.value = initialValue;
        this.constraints = (new Vector).init(2);
        this.walkStrength = strengthOf(ABSOLUTE_WEAKEST);
        return this;
    }

    fun addConstraint(constraint) { this.constraints.append(constraint); }

    fun removeConstraint(constraint) {
        this.constraints.remove(constraint);
        if (this.determinedBy == constraint)
            this.determinedBy = null;
    }
}

class Plan < Vector {
    fun execute() {
        fun run(c) { c.execute(); }
        this.each(run);
    }
}

class Planner {
    var currentMark = 1;

    fun incrementalAdd(constraint) {
        var mark = this.newMark();
        var overridden = constraint.satisfy(mark, this);
        while (overridden != null)
            overridden = overridden.satisfy(mark, this);
    }

    fun incrementalRemove(constraint) {
        var target = constraint.output();
        constraint.markUnsatisfied();
        constraint.removeFromGraph();
        var unsatisfied = this.removePropagateFrom(target);
        var planner = this;
        fun add(u) { planner.incrementalAdd(u); }
        unsatisfied.each(add);
    }

    fun extractPlanFromConstraints(constraints) {
        var sources = newVector();
        fun collect(c) {
            if (c.isInput() && c.isSatisfied())
                sources.append(c);
        }
        constraints.each(collect);
        return this.makePlan(sources);
    }

    fun makePlan(sources) {
        var mark = this.newMark();
        var plan = (new Plan).init(15);
        var todo = sources;
        while (!todo.isEmpty()) {
            var c = todo.removeFirst();
            if (c.output().mark != mark && c.inputsKnown(mark)) {
                // not in plan already and eligible for inclusion
                plan.append(c);
                c.output().mark = mark;
                this.addConstraintsConsumingTo(c.output(), todo);
            }
        }
        return plan;
    }

    fun addConstraintsConsumingTo(v, coll) {
        var determining = v.determinedBy;
        fun consider(c) {
            if (c != determining && c.isSatisfied())
                coll.append(c);
        }
        v.constraints.each(consider);
    }

    fun addPropagate(c, mark) -> BOOL {
        var todo = vectorWith(c);
        while (!todo.isEmpty()) {
            var d = todo.removeFirst();
            if (d.output().mark == mark) {
                this.incrementalRemove(c);
                return false;
            }
            d.recalculate();
            this.addConstraintsConsumingTo(d.output(), todo);
        }
        return true;
    }

    fun changeVar(v, value) {
        var edit = (new EditConstraint).init(v, PREFERRED, this);
        var plan = this.extractPlanFromConstraints(vectorWith(edit));
        for (var i = 0; i < 10; i++) {
            v.value = value;
            plan.execute();
        }
        edit.destroyConstraint(this);
    }

    fun constraintsConsuming(v, fn) {
        var determining = v.determinedBy;
        fun consider(c) {
            if (c != determining && c.isSatisfied())
                fn(c);
        }
        v.constraints.each(consider);
    }

    fun newMark() {
        var mark = this.currentMark;
        this.currentMark = mark + 1;
        return mark;
    }

    fun removePropagateFrom(target) {
        var unsatisfied = newVector();
        target.determinedBy = null;
        target.walkStrength = strengthOf(ABSOLUTE_WEAKEST);
        target.stay = true;
        var todo = vectorWith(target);
        fun collect(c) {
            if (!c.isSatisfied())
                unsatisfied.append(c);
        }
        fun recalculate(c) {
            c.recalculate();
            todo.append(c.output());
        }
        while (!todo.isEmpty()) {
            var v = todo.removeFirst();
            v.constraints.each(collect);
            this.constraintsConsuming(v, recalculate);
        }
        fun stronger(c1, c2) -> BOOL { return c1.strength.stronger(c2.strength); }
        unsatisfied.sort(stronger);
        return unsatisfied;
    }
}

fun chainTest(n) {
    // This is the standard DeltaBlue benchmark. A long chain of equality
    // constraints is constructed with a stay constraint on one end. An
    // edit constraint is then added to the opposite end and the time is
    // measured for adding and removing this constraint, and extracting
    // and executing a constraint satisfaction plan.
    var planner = new Planner;
    var vars = [];
    for (var i = 0; i < n + 1; i++)
        push(vars, (new Variable).init(0));
    // thread a chain of equality constraints through the variables
    for (var i = 0; i < n; i++)
        (new EqualityConstraint).init(vars[i], vars[i + 1], REQUIRED, planner);
    (new StayConstraint).init(vars[n], STRONG_DEFAULT, planner);
    var edit = (new EditConstraint).init(vars[0], PREFERRED, planner);
    var plan = planner.extractPlanFromConstraints(vectorWith(edit));
    for (var v = 1; v <= 100; v++) {
        vars[0].value = v;
        plan.execute();
        if (vars[n].value != v)
            panic "Chain test failed!";
    }
    edit.destroyConstraint(planner);
}

fun projectionTest(n) {
    // Two sets of variables related to each other by a simple linear
    // transformation (scale and offset).
    var planner = new Planner;
    var dests = newVector();
    var scale = (new Variable).init(10);
    var offset = (new Variable).init(1000);
    var src = null;
    var dst = null;
    for (var i = 1; i <= n; i++) {
        src = (new Variable).init(i);
        dst = (new Variable).init(i);
        dests.append(dst);
        (new StayConstraint).init(src, DEFAULT, planner);
        (new ScaleConstraint).init(src, scale, offset, dst, REQUIRED, planner);
    }
    planner.changeVar(src, 17);
    if (dst.value != 1170)
        panic "Projection 1 failed";
    planner.changeVar(dst, 1050);
    if (src.value != 5)
        panic "Projection 2 failed";
    planner.changeVar(scale, 5);
    for (var i = 0; i < n - 1; i++) {
        if (dests.at(i).value != (i + 1) * 5 + 1000)
            panic "Projection 3 failed";
    }
    planner.changeVar(offset, 2000);
    for (var i = 0; i < n - 1; i++) {
        if (dests.at(i).value != (i + 1) * 5 + 2000)
            panic "Projection 4 failed";
    }
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    chainTest(innerIterations);
    projectionTest(innerIterations);
    return true;
}

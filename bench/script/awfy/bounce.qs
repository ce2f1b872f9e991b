// Bounce, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md
// in this folder). Arrays are lists filled to their size before use; the
// language's abs() is the magnitude of a complex number, so the absolute
// value of an integer is the function magnitude() below.

fun magnitude(value) {
    if (value < 0)
        return 0 - value;
    return value;
}

class Random {
    var seed = 74755;
    fun next() {
        this.seed = ((this.seed * 1309) + 13849) & 65535;
        return this.seed;
    }
}

class Ball {
    var x = 0;
    var y = 0;
    var xVel = 0;
    var yVel = 0;

    fun init(random) {
        this.x = random.next() % 500;
        this.y = random.next() % 500;
        this.xVel = (random.next() % 300) - 150;
        this.yVel = (random.next() % 300) - 150;
        return this;
    }

    fun bounce() -> BOOL {
        var xLimit = 500;
        var yLimit = 500;
        var bounced = false;
        this.x = this.x + this.xVel;
        this.y = this.y + this.yVel;
        if (this.x > xLimit) {
            this.x = xLimit;
            this.xVel = 0 - magnitude(this.xVel);
            bounced = true;
        }
        if (this.x < 0) {
            this.x = 0;
            this.xVel = magnitude(this.xVel);
            bounced = true;
        }
        if (this.y > yLimit) {
            this.y = yLimit;
            this.yVel = 0 - magnitude(this.yVel);
            bounced = true;
        }
        if (this.y < 0) {
            this.y = 0;
            this.yVel = magnitude(this.yVel);
            bounced = true;
        }
        return bounced;
    }
}

fun benchmark() {
    var random = new Random;
    var ballCount = 100;
    var bounces = 0;
    var balls = [];
    for (var i = 0; i < ballCount; i++)
        push(balls, (new Ball).init(random));
    for (var i = 0; i < 50; i++) {
        for (var ball in balls) {
            if (ball.bounce())
                bounces = bounces + 1;
        }
    }
    return bounces;
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    for (var i = 0; i < innerIterations; i++) {
        if (benchmark() != 1331)
            return false;
    }
    return true;
}

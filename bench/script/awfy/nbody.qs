// NBody, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md in
// this folder). The inner iterations are the number of steps, as in the
// suite.

var PI : LREAL = 3.141592653589793;
var SOLAR_MASS : LREAL = 4.0 * PI * PI;
var DAYS_PER_YEAR : LREAL = 365.24;

class Body {
    var x = 0.0;
    var y = 0.0;
    var z = 0.0;
    var vx = 0.0;
    var vy = 0.0;
    var vz = 0.0;
    var mass = 0.0;

    fun init(x, y, z, vx, vy, vz, mass) {
        this.x = x;
        this.y = y;
        this.z = z;
        this.vx = vx * DAYS_PER_YEAR;
        this.vy = vy * DAYS_PER_YEAR;
        this.vz = vz * DAYS_PER_YEAR;
        this.mass = mass * SOLAR_MASS;
        return this;
    }

    fun offsetMomentum(px, py, pz) {
        this.vx = 0.0 - (px / SOLAR_MASS);
        this.vy = 0.0 - (py / SOLAR_MASS);
        this.vz = 0.0 - (pz / SOLAR_MASS);
    }
}

fun jupiter() {
    return (new Body).init(4.8414314424647209, -1.16032004402742839, -0.103622044471123109,
                           0.00166007664274403694, 0.00769901118419740425, -0.0000690460016972063023,
                           0.000954791938424326609);
}

fun saturn() {
    return (new Body).init(8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
                           -0.00276742510726862411, 0.00499852801234917238, 0.0000230417297573763929,
                           0.000285885980666130812);
}

fun uranus() {
    return (new Body).init(12.894369562139131, -15.1111514016986312, -0.223307578892655734,
                           0.00296460137564761618, 0.0023784717395948095, -0.0000296589568540237556,
                           0.0000436624404335156298);
}

fun neptune() {
    return (new Body).init(15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
                           0.00268067772490389322, 0.00162824170038242295, -0.000095159225451971587,
                           0.0000515138902046611451);
}

fun sun() {
    return (new Body).init(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
}

class NBodySystem {
    var bodies = null;

    fun init() {
        this.bodies = [sun(), jupiter(), saturn(), uranus(), neptune()];
        var px = 0.0;
        var py = 0.0;
        var pz = 0.0;
        for (var b in this.bodies) {
            px = px + b.vx * b.mass;
            py = py + b.vy * b.mass;
            pz = pz + b.vz * b.mass;
        }
        this.bodies[0].offsetMomentum(px, py, pz);
        return this;
    }

    fun advance(dt) {
        var count = len(this.bodies);
        for (var i = 0; i < count; i++) {
            var iBody = this.bodies[i];
            for (var j = i + 1; j < count; j++) {
                var jBody = this.bodies[j];
                var dx = iBody.x - jBody.x;
                var dy = iBody.y - jBody.y;
                var dz = iBody.z - jBody.z;
                var dSquared = dx * dx + dy * dy + dz * dz;
                var distance = sqrt(dSquared);
                var mag = dt / (dSquared * distance);
                iBody.vx = iBody.vx - dx * jBody.mass * mag;
                iBody.vy = iBody.vy - dy * jBody.mass * mag;
                iBody.vz = iBody.vz - dz * jBody.mass * mag;
                jBody.vx = jBody.vx + dx * iBody.mass * mag;
                jBody.vy = jBody.vy + dy * iBody.mass * mag;
                jBody.vz = jBody.vz + dz * iBody.mass * mag;
            }
        }
        for (var body in this.bodies) {
            body.x = body.x + dt * body.vx;
            body.y = body.y + dt * body.vy;
            body.z = body.z + dt * body.vz;
        }
    }

    fun energy() {
        var e = 0.0;
        var count = len(this.bodies);
        for (var i = 0; i < count; i++) {
            var iBody = this.bodies[i];
            e = e + 0.5 * iBody.mass * (iBody.vx * iBody.vx + iBody.vy * iBody.vy + iBody.vz * iBody.vz);
            for (var j = i + 1; j < count; j++) {
                var jBody = this.bodies[j];
                var dx = iBody.x - jBody.x;
                var dy = iBody.y - jBody.y;
                var dz = iBody.z - jBody.z;
                var distance = sqrt(dx * dx + dy * dy + dz * dz);
                e = e - (iBody.mass * jBody.mass) / distance;
            }
        }
        return e;
    }
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    var system = (new NBodySystem).init();
    for (var i = 0; i < innerIterations; i++)
        system.advance(0.01);
    var result = system.energy();
    if (innerIterations == 250000)
        return result == -0.1690859889909308;
    if (innerIterations == 1)
        return result == -0.16907495402506745;
    print $"No verification result for ${innerIterations} found";
    print $"Result is: ${result}";
    return false;
}

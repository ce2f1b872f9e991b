// Richards, ported from the "Are We Fast Yet?" benchmark suite (LICENSE.md
// in this folder). The language's nearest constructs: a task's function is
// a closure kept in a field and called through a local; the closures reach
// the scheduler through a captured local rather than `this`; a task that
// is not found ends the run with panic; arrays are lists filled to their
// size before use.

var IDLER = 0;
var WORKER = 1;
var HANDLER_A = 2;
var HANDLER_B = 3;
var DEVICE_A = 4;
var DEVICE_B = 5;
var DEVICE_PACKET_KIND = 0;
var WORK_PACKET_KIND = 1;
var DATA_SIZE = 4;

class RBObject {
    fun append(packet, queueHead) {
        packet.link = null;
        if (queueHead == null)
            return packet;
        var mouse = queueHead;
        var link = mouse.link;
        while (link != null) {
            mouse = link;
            link = mouse.link;
        }
        mouse.link = packet;
        return queueHead;
    }
}

class DeviceTaskDataRecord < RBObject {
    var pending = null;
}

class HandlerTaskDataRecord < RBObject {
    var workIn = null;
    var deviceIn = null;

    fun deviceInAdd(packet) { this.deviceIn = this.append(packet, this.deviceIn); }
    fun workInAdd(packet) { this.workIn = this.append(packet, this.workIn); }
}

class IdleTaskDataRecord < RBObject {
    var control = 1;
    var count = 10000;
}

class WorkerTaskDataRecord < RBObject {
    var destination = 2;
    var count = 0;
}

class Packet < RBObject {
    var link = null;
    var identity = 0;
    var kind = 0;
    var datum = 0;
    var data = null;

    fun init(link, identity, kind) {
        this.link = link;
        this.identity = identity;
        this.kind = kind;
        this.datum = 0;
        this.data = [0, 0, 0, 0];
        return this;
    }
}

class TaskState < RBObject {
    var taskHolding = false;
    var taskWaiting = false;
    var packetPendingFlag = false;

    fun isPacketPending() -> BOOL { return this.packetPendingFlag; }
    fun isTaskWaiting() -> BOOL { return this.taskWaiting; }
    fun isTaskHolding() -> BOOL { return this.taskHolding; }

    fun packetPending() {
        this.packetPendingFlag = true;
        this.taskWaiting = false;
        this.taskHolding = false;
        return this;
    }
    fun running() {
        this.packetPendingFlag = false;
        this.taskWaiting = false;
        this.taskHolding = false;
        return this;
    }
    fun waiting() {
        this.packetPendingFlag = false;
        this.taskHolding = false;
        this.taskWaiting = true;
        return this;
    }
    fun waitingWithPacket() {
        this.taskHolding = false;
        this.taskWaiting = true;
        this.packetPendingFlag = true;
        return this;
    }
    fun isTaskHoldingOrWaiting() -> BOOL {
        return this.taskHolding || (!this.packetPendingFlag && this.taskWaiting);
    }
    fun isWaitingWithPacket() -> BOOL {
        return this.packetPendingFlag && this.taskWaiting && !this.taskHolding;
    }
}

class TaskControlBlock < TaskState {
    var link = null;
    var identity = 0;
    var priority = 0;
    var input = null;
    var handle = null;
    var fn = null;

    fun init(link, identity, priority, initialWorkQueue, initialState, privateData, fn) {
        this.link = link;
        this.identity = identity;
        this.priority = priority;
        this.input = initialWorkQueue;
        this.handle = privateData;
        this.packetPendingFlag = initialState.isPacketPending();
        this.taskWaiting = initialState.isTaskWaiting();
        this.taskHolding = initialState.isTaskHolding();
        this.fn = fn;
        return this;
    }

    fun addInputAndCheckPriority(packet, oldTask) {
        if (this.input == null) {
            this.input = packet;
            this.packetPendingFlag = true;
            if (this.priority > oldTask.priority)
                return this;
        } else {
            this.input = this.append(packet, this.input);
        }
        return oldTask;
    }

    fun runTask() {
        var message = null;
        if (this.isWaitingWithPacket()) {
            message = this.input;
            this.input = message.link;
            if (this.input == null)
                this.running();
            else
                this.packetPending();
        }
        var function = this.fn;
        return function(message, this.handle);
    }
}

class Scheduler < RBObject {
    var taskList = null;
    var currentTask = null;
    var currentTaskIdentity = 0;
    var taskTable = null;
    var queueCount = 0;
    var holdCount = 0;

    fun createDevice(identity, priority, work, state) {
        var scheduler = this;
        fun device(packet, data) {
            if (packet == null) {
                packet = data.pending;
                if (packet == null)
                    return scheduler.wait();
                data.pending = null;
                return scheduler.queuePacket(packet);
            }
            data.pending = packet;
            return scheduler.holdSelf();
        }
        this.createTask(identity, priority, work, state, new DeviceTaskDataRecord, device);
    }

    fun createHandler(identity, priority, work, state) {
        var scheduler = this;
        fun handler(packet, data) {
            if (packet != null) {
                if (packet.kind == WORK_PACKET_KIND)
                    data.workInAdd(packet);
                else
                    data.deviceInAdd(packet);
            }
            var workPacket = data.workIn;
            if (workPacket == null)
                return scheduler.wait();
            var count = workPacket.datum;
            if (count >= DATA_SIZE) {
                data.workIn = workPacket.link;
                return scheduler.queuePacket(workPacket);
            }
            var devicePacket = data.deviceIn;
            if (devicePacket == null)
                return scheduler.wait();
            data.deviceIn = devicePacket.link;
            devicePacket.datum = workPacket.data[count];
            workPacket.datum = count + 1;
            return scheduler.queuePacket(devicePacket);
        }
        this.createTask(identity, priority, work, state, new HandlerTaskDataRecord, handler);
    }

    fun createIdler(identity, priority, work, state) {
        var scheduler = this;
        fun idler(packet, data) {
            data.count = data.count - 1;
            if (data.count == 0)
                return scheduler.holdSelf();
            if ((data.control & 1) == 0) {
                data.control = data.control / 2;
                return scheduler.release(DEVICE_A);
            }
            data.control = ((data.control - 1) / 2) ^ 53256;
            return scheduler.release(DEVICE_B);
        }
        this.createTask(identity, priority, work, state, new IdleTaskDataRecord, idler);
    }

    fun createPacket(link, identity, kind) {
        return (new Packet).init(link, identity, kind);
    }

    fun createTask(identity, priority, work, state, data, fn) {
        var tcb = (new TaskControlBlock).init(this.taskList, identity, priority, work, state, data, fn);
        this.taskList = tcb;
        this.taskTable[identity] = tcb;
    }

    fun createWorker(identity, priority, work, state) {
        var scheduler = this;
        fun worker(packet, data) {
            if (packet == null)
                return scheduler.wait();
            if (data.destination == HANDLER_A)
                data.destination = HANDLER_B;
            else
                data.destination = HANDLER_A;
            packet.identity = data.destination;
            packet.datum = 0;
            for (var i = 0; i < DATA_SIZE; i++) {
                data.count = data.count + 1;
                if (data.count > 26)
                    data.count = 1;
                packet.data[i] = 65 + data.count - 1;
            }
            return scheduler.queuePacket(packet);
        }
        this.createTask(identity, priority, work, state, new WorkerTaskDataRecord, worker);
    }

    fun start() -> BOOL {
        this.taskTable = [null, null, null, null, null, null];
        this.createIdler(IDLER, 0, null, (new TaskState).running());
        var queue = this.createPacket(null, WORKER, WORK_PACKET_KIND);
        queue = this.createPacket(queue, WORKER, WORK_PACKET_KIND);
        this.createWorker(WORKER, 1000, queue, (new TaskState).waitingWithPacket());
        queue = this.createPacket(null, DEVICE_A, DEVICE_PACKET_KIND);
        queue = this.createPacket(queue, DEVICE_A, DEVICE_PACKET_KIND);
        queue = this.createPacket(queue, DEVICE_A, DEVICE_PACKET_KIND);
        this.createHandler(HANDLER_A, 2000, queue, (new TaskState).waitingWithPacket());
        queue = this.createPacket(null, DEVICE_B, DEVICE_PACKET_KIND);
        queue = this.createPacket(queue, DEVICE_B, DEVICE_PACKET_KIND);
        queue = this.createPacket(queue, DEVICE_B, DEVICE_PACKET_KIND);
        this.createHandler(HANDLER_B, 3000, queue, (new TaskState).waitingWithPacket());
        this.createDevice(DEVICE_A, 4000, null, (new TaskState).waiting());
        this.createDevice(DEVICE_B, 5000, null, (new TaskState).waiting());
        this.schedule();
        var passed = this.queueCount == 23246 && this.holdCount == 9297;
        // The tasks' closures hold the scheduler: set them free.
        this.taskTable = null;
        this.taskList = null;
        this.currentTask = null;
        return passed;
    }

    fun findTask(identity) {
        var task = this.taskTable[identity];
        if (task == null)
            panic "findTask failed";
        return task;
    }

    fun holdSelf() {
        this.holdCount = this.holdCount + 1;
        var currentTask = this.currentTask;
        currentTask.taskHolding = true;
        return currentTask.link;
    }

    fun queuePacket(packet) {
        var task = this.findTask(packet.identity);
        this.queueCount = this.queueCount + 1;
        packet.link = null;
        packet.identity = this.currentTaskIdentity;
        return task.addInputAndCheckPriority(packet, this.currentTask);
    }

    fun release(identity) {
        var task = this.findTask(identity);
        task.taskHolding = false;
        if (task.priority > this.currentTask.priority)
            return task;
        return this.currentTask;
    }

    fun wait() {
        var currentTask = this.currentTask;
        currentTask.taskWaiting = true;
        return currentTask;
    }

    fun schedule() {
        this.currentTask = this.taskList;
        while (this.currentTask != null) {
            if (this.currentTask.isTaskHoldingOrWaiting()) {
                this.currentTask = this.currentTask.link;
            } else {
                this.currentTaskIdentity = this.currentTask.identity;
                this.currentTask = this.currentTask.runTask();
            }
        }
    }
}

fun innerBenchmarkLoop(innerIterations) -> BOOL {
    for (var i = 0; i < innerIterations; i++) {
        if (!(new Scheduler).start())
            return false;
    }
    return true;
}

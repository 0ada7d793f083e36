#!/usr/bin/env python3
# Two builds of the program side by side: both run at the same time on the same input (the room
# recording the realtime session bench plays, as the microphone's stand-in or through a private
# sound server each), each with its own data folder, and each thread of each is read from the
# kernel's accounts over the same window: CPU (schedstat), voluntary and involuntary context
# switches, minor page faults and, with --strace, system calls per thread. On a virtual machine,
# where a wake-up costs far more than the work it wakes for, the counts of wake-ups and calls
# tell what got dearer; they do not move with the machine's load, as whole-process timing does.
#
# Usage: bench/side_by_side.py --old PATH --new PATH [--road file|pulse|pulse_no_output]
#                              [--seconds N] [--settle N] [--window N] [--strace] [--keep DIR]
#   --seconds  length of the recording (default 100); --settle: seconds left out at the start
#   (default 15); --window: seconds measured (default 60); --keep: the run's folders kept there.
# Prints per thread name: CPU seconds per hour, voluntary and involuntary switches per second
# and page faults per second of each build; with --strace, the calls per second of each thread.
# The main thread is shown as "(main)" and threads with no name of their own as "(unnamed)"
# (both carry the program's file name, which may differ between the builds). Then key=value
# lines: old./new.cpu_s_per_hour=, old./new.wakeups_per_s= (voluntary switches of the whole
# process) and ratio.cpu=, ratio.wakeups= (new / old). Run without --strace for the switches
# and CPU: tracing stops the threads at every call and inflates both.
import argparse, math, os, random, signal, struct, subprocess, sys, tempfile, time, collections, glob, shutil

p = argparse.ArgumentParser()
p.add_argument('--old', required=True)
p.add_argument('--new', required=True)
p.add_argument('--road', default='file', choices=['file', 'pulse', 'pulse_no_output'])
p.add_argument('--seconds', type=float, default=100)
p.add_argument('--settle', type=float, default=15)
p.add_argument('--window', type=float, default=60)
p.add_argument('--strace', action='store_true')
p.add_argument('--keep', default='')
a = p.parse_args()

RATE = 48000
tmp = tempfile.mkdtemp(prefix='sbs-')
rec = os.path.join(tmp, 'room.wav')

def write_room(path, seconds):
    n = int(seconds * RATE)
    state = 0x9E3779B97F4A7C15
    M = (1 << 64) - 1
    buf = bytearray()
    for i in range(n):
        t = i / RATE
        state ^= (state << 13) & M
        state ^= state >> 7
        state ^= (state << 17) & M
        noise = ((state >> 11) / float(1 << 53) - 0.5) * 0.01
        hum = 0.008 * math.sin(2 * math.pi * 440 * t)
        ib = math.fmod(t, 3.7)
        burst = 0.4 * math.sin(math.pi * ib / 0.3) * math.sin(2 * math.pi * 700 * t) if ib < 0.3 else 0.0
        buf += struct.pack('<f', noise + hum + burst)
    data = bytes(buf)
    hdr = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 3, 1, RATE, RATE * 4, 4, 32) + b'data' + struct.pack('<I', len(data))
    with open(path, 'wb') as f:
        f.write(hdr + data)

write_room(rec, a.seconds)

def pulse_server(d):
    runtime = d + '/pulse-runtime'
    os.makedirs(runtime)
    sock = runtime + '/native'
    script = d + '/bench.pa'
    open(script, 'w').write(
        'load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n' % sock +
        'load-module module-null-sink sink_name=room rate=48000 channels=1\n'
        'load-module module-remap-source source_name=room_mic master=room.monitor channels=1 source_properties=device.description=Room_Microphone\n'
        'set-default-sink room\nset-default-source room_mic\n')
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime, PULSE_STATE_PATH=d + '/pulse-state', HOME=d)
    srv = subprocess.Popen(['/usr/bin/pulseaudio', '--system=false', '--daemonize=no', '-n', '-F', script,
                            '--exit-idle-time=-1', '--use-pid-file=false', '--disable-shm=true'],
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        if os.path.exists(sock):
            break
        time.sleep(0.02)
    addr = 'unix:' + sock
    player = subprocess.Popen(['/usr/bin/paplay', '--device=room', rec], env=dict(os.environ, PULSE_SERVER=addr),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return srv, player, addr

procs = {}
extra = []
for tag, prog in (('old', a.old), ('new', a.new)):
    d = os.path.join(tmp, tag)
    os.makedirs(d)
    env = dict(os.environ, TESSIVON_HOME=d)
    env.pop('DISPLAY', None); env.pop('WAYLAND_DISPLAY', None)
    args = [prog, '--headless', '--monitor', '--speed', '1']
    if a.road == 'file':
        args += ['--audio-input', 'file:' + rec, '--audio-output', 'none']
    else:
        srv, player, addr = pulse_server(d)
        extra += [player, srv]
        env['PULSE_SERVER'] = addr
        if a.road == 'pulse_no_output':
            args += ['--audio-output', 'none']
    args += ['--data-dir', d + '/data']
    log = open(d + '/program.log', 'w')
    procs[tag] = subprocess.Popen(args, env=env, stdout=log, stderr=log)

def read(pid):
    out = {}
    tick = os.sysconf('SC_CLK_TCK')
    try:
        own = open('/proc/%d/comm' % pid).read().strip()
    except OSError:
        own = None
    for t in glob.glob('/proc/%d/task/*' % pid):
        try:
            name = open(t + '/comm').read().strip()
            # Threads that carry no name of their own show the program's file name, which differs
            # between two builds: the main thread and the unnamed ones are told apart by role.
            if os.path.basename(t) == str(pid):
                name = '(main)'
            elif name == own:
                name = '(unnamed)'
            st = open(t + '/stat').read()
            f = st[st.rfind(')') + 2:].split()
            cpu = (int(f[11]) + int(f[12])) / tick
            minflt = int(f[7])
            run = int(open(t + '/schedstat').read().split()[0]) * 1e-9
            vol = invol = 0
            for line in open(t + '/status'):
                if line.startswith('voluntary_ctxt_switches'):
                    vol = int(line.split()[1])
                elif line.startswith('nonvoluntary_ctxt_switches'):
                    invol = int(line.split()[1])
        except OSError:
            continue
        tid = os.path.basename(t)
        out[tid] = (name, run, vol, invol, minflt)
    return out

start = time.time()
time.sleep(a.settle)
first = {k: read(p.pid) for k, p in procs.items()}
straces = {}
if a.strace:
    for k, p in procs.items():
        od = os.path.join(tmp, 'strace-' + k)
        os.makedirs(od)
        straces[k] = (subprocess.Popen(['strace', '-f', '-ff', '-qq', '-o', od + '/t', '-p', str(p.pid)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), od)
t0 = time.time()
time.sleep(a.window)
last = {k: read(p.pid) for k, p in procs.items()}
t1 = time.time()
for k, (sp, od) in straces.items():
    sp.send_signal(signal.SIGINT)
for k, (sp, od) in straces.items():
    sp.wait()
win = t1 - t0
for k, p in procs.items():
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
for k, p in procs.items():
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
for x in extra:
    x.terminate()
    try:
        x.wait(timeout=10)
    except subprocess.TimeoutExpired:
        x.kill()

print('window_s=%.1f road=%s load=%s' % (win, a.road, open('/proc/loadavg').read().split()[0]))
agg = {}
for k in procs:
    rows = collections.defaultdict(lambda: [0.0, 0, 0, 0, 0])
    for tid, (name, run, vol, invol, minflt) in last[k].items():
        b = first[k].get(tid, (name, 0.0, 0, 0, 0))
        r = rows[name]
        r[0] += run - b[1]; r[1] += vol - b[2]; r[2] += invol - b[3]; r[3] += 1; r[4] += minflt - b[4]
    agg[k] = rows
names = sorted(set(agg['old']) | set(agg['new']))
print('%-18s | %8s %8s | %7s %7s | %6s %6s | per s: cpu-s/h, vol/s, invol/s' % ('thread', 'cpu_old', 'cpu_new', 'vol_o', 'vol_n', 'inv_o', 'inv_n'))
tot = {'old': [0, 0, 0], 'new': [0, 0, 0]}
for n in names:
    o = agg['old'].get(n, [0, 0, 0, 0, 0]); w = agg['new'].get(n, [0, 0, 0, 0, 0])
    for k, r in (('old', o), ('new', w)):
        tot[k][0] += r[0]; tot[k][1] += r[1]; tot[k][2] += r[2]
    print('%-18s | %8.2f %8.2f | %7.1f %7.1f | %6.2f %6.2f | flt %6.2f %6.2f | n=%d/%d' % (n, o[0] * 3600 / win, w[0] * 3600 / win, o[1] / win, w[1] / win, o[2] / win, w[2] / win, o[4] / win, w[4] / win, o[3], w[3]))
print('%-18s | %8.2f %8.2f | %7.1f %7.1f | %6.2f %6.2f' % ('TOTAL', tot['old'][0] * 3600 / win, tot['new'][0] * 3600 / win, tot['old'][1] / win, tot['new'][1] / win, tot['old'][2] / win, tot['new'][2] / win))
# key=value lines for scripts: the whole process's figures of each build and their ratios.
for k in ('old', 'new'):
    print('%s.cpu_s_per_hour=%.2f' % (k, tot[k][0] * 3600 / win))
    print('%s.wakeups_per_s=%.1f' % (k, tot[k][1] / win))
if tot['old'][0] > 0 and tot['old'][1] > 0:
    print('ratio.cpu=%.3f' % (tot['new'][0] / tot['old'][0]))
    print('ratio.wakeups=%.3f' % (tot['new'][1] / tot['old'][1]))

if a.strace:
    for k, (sp, od) in straces.items():
        per = collections.defaultdict(collections.Counter)
        for f in glob.glob(od + '/t.*'):
            tid = f.rsplit('.', 1)[1]
            name = last[k].get(tid, first[k].get(tid, ('?',)))[0]
            for line in open(f, errors='replace'):
                s = line.split('(', 1)[0].strip()
                if s.startswith('<...'):
                    continue
                if s and not s.startswith('+++') and not s.startswith('---'):
                    per[name][s] += 1
        print('== syscalls per s, %s' % k)
        for name in sorted(per):
            c = per[name]
            total = sum(c.values())
            print('  %-18s %7.1f  %s' % (name, total / win, ', '.join('%s=%.1f' % (s, v / win) for s, v in c.most_common(16))))
if a.keep:
    shutil.copytree(tmp, a.keep, dirs_exist_ok=True)
shutil.rmtree(tmp, ignore_errors=True)

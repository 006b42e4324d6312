// The processes a program started, and waiting for them to end: a WebKit program's web and
// network processes leave a second or two after it, and a program launched while they are still
// leaving pays for their teardown in its own start.
import fs from 'node:fs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A process's state, parent and start time (in clock ticks after boot); null once it is gone. */
function status(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The fields after the command name, which is in parentheses and may hold spaces.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], parent: Number(fields[1]), startedAt: fields[19] };
  } catch {
    return null;
  }
}

function childrenByParent() {
  const byParent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = status(entry)?.parent;
    if (parent === undefined) continue; // gone meanwhile
    if (!byParent.has(parent)) byParent.set(parent, []);
    byParent.get(parent).push(Number(entry));
  }
  return byParent;
}

/** `pid` and every process below it, `pid` first; none for no process (0 is the kernel's). */
export function processTree(pid) {
  if (!(pid > 0)) return [];
  const byParent = childrenByParent();
  const out = [];
  const visit = (p) => {
    out.push(p);
    for (const child of byParent.get(p) ?? []) visit(child);
  };
  visit(pid);
  return out;
}

/**
 * Waits until every one of `pids` has ended; any still there after `graceMs` is killed, and waited
 * for a little longer. A process is known by its start time too, so that a number the system gave
 * to a new process meanwhile is neither waited for nor killed.
 */
export async function untilEnded(pids, graceMs = 10000) {
  const startedAt = new Map(pids.map((pid) => [pid, status(pid)?.startedAt]));
  // Gone, a zombie its new parent has not reaped yet, or another process.
  const left = (pid) => {
    const now = status(pid);
    return now === null || now.state === 'Z' || now.startedAt !== startedAt.get(pid);
  };
  const allEnded = async (ms) => {
    for (const deadline = Date.now() + ms; pids.some((pid) => !left(pid)) && Date.now() < deadline; ) await sleep(20);
  };
  await allEnded(graceMs);
  for (const pid of pids) {
    try {
      if (!left(pid)) process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await allEnded(5000);
}

// The processes a program started, and waiting for them to end: a WebKit program's web and
// network processes leave a second or two after it, and a program launched while they are still
// leaving pays for their teardown in its own start.
import fs from 'node:fs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function childrenByParent() {
  const byParent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(parent)) byParent.set(parent, []);
      byParent.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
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

/** Whether a process has ended: gone, or a zombie its new parent has not reaped yet. */
export function ended(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] === 'Z';
  } catch {
    return true;
  }
}

/**
 * Waits until every one of `pids` has ended; any still there after `graceMs` is killed, and waited
 * for a little longer.
 */
export async function untilEnded(pids, graceMs = 10000) {
  const allEnded = async (ms) => {
    for (const deadline = Date.now() + ms; pids.some((pid) => !ended(pid)) && Date.now() < deadline; ) await sleep(20);
  };
  await allEnded(graceMs);
  for (const pid of pids) {
    try {
      if (!ended(pid)) process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await allEnded(5000);
}

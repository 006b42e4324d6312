// The open-source components that the application redistributes, with their licences. Plain data,
// so that any surface can show it. The build fills it in from what it actually bundles and links
// (bundledNotices.ts): every package of the interface's output and every native library of the
// program; outside a build (development server, tests) it is empty.
import { bundledNotices } from 'virtual:quivet/notices';
import type { MessageKey } from '$lib/i18n/lookup';

/** An SPDX licence expression ("MIT", "Apache-2.0 OR MIT"), or a Debian copyright file's name
 * for a native library's licence ("LGPL-2+"); "NOASSERTION" where the package names none. */
export type LicenseId = string;

export interface OssNotice {
  /** Shown as it is, never translated; also the list's key, so names are unique. */
  name: string;
  license: LicenseId;
  /** An https address of the component's source (given for copyleft licences). */
  sourceUrl?: string;
  /** Catalogue key of a note shown under the name. */
  noteKey?: MessageKey;
}

export const ossNotices: readonly OssNotice[] = bundledNotices;

// The list the build writes into the interface (bundledNotices.ts).
declare module 'virtual:quivet/notices' {
  export const bundledNotices: import('./notices').OssNotice[];
}

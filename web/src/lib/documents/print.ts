// Printing the rendered document: the native print when the platform has one, else the web
// view's own print dialog.
import { printWebviewNative } from '$lib/bridge/api';
import { isUnsupportedPlatform } from '$lib/bridge/nativeErrors';

export async function runPrint(): Promise<void> {
  try {
    await printWebviewNative();
  } catch (failure) {
    if (!isUnsupportedPlatform(failure)) throw failure;
    window.print();
  }
}

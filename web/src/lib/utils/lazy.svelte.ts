// A piece of the interface that the first screen does not draw (the editor, the settings page,
// the overlays): its module is fetched and evaluated on first need, so start-up neither loads
// nor compiles it. Once loaded it stays.
export class Lazy<T> {
  /** The loaded export, or null until the module has arrived. */
  current = $state.raw<T | null>(null);
  private loading: Promise<T> | null = null;

  constructor(private readonly loader: () => Promise<{ default: T }>) {}

  /** Starts the load (once) and resolves to the export. A failed load may be tried again. */
  load = (): Promise<T> => {
    this.loading ??= this.loader().then(
      (module) => (this.current = module.default),
      (failure) => {
        this.loading = null;
        throw failure;
      }
    );
    return this.loading;
  };

  /** Loads when the condition holds (read inside an effect, so it follows the condition). */
  loadWhen = (wanted: boolean): void => {
    if (wanted && this.current === null) void this.load().catch((failure) => console.error('[lazy] load failed', failure));
  };
}

export * from './format';
export * from './builtins';
export * from './registry.svelte';
export * from './manager.svelte';

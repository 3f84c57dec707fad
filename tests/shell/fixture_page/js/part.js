export const marker = 'module-loaded';

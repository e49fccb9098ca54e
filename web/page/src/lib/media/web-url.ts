// Is this an http or https address? The one rule every part of the page asks: the scheme in any
// letter case (schemes are case-insensitive), then "//".
export const isWebUrl = (text: string): boolean => /^https?:\/\//i.test(text);

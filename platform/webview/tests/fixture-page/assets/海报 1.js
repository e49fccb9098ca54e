export const 名 = "影片";

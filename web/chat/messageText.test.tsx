import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { extractFileLinks, formatMessageTime, renderMentions } from './messageText';

function chips(node: ReturnType<typeof renderMentions>) {
  const { container } = render(<div>{node}</div>);
  return {
    text: container.textContent,
    chips: [...container.querySelectorAll('.mention-chip')].map((c) => [c.textContent, c.getAttribute('data-member-id')]),
  };
}

describe('extractFileLinks', () => {
  it.each([
    ['[文件: photo.PNG](/uploads/a.png)', '', [{ name: 'photo.PNG', url: '/uploads/a.png', isImage: true }]],
    ['see\n\n\n\n[文件:  report.pdf](https://x.test/r.pdf)\n\n\nend', 'see\n\nend', [{ name: 'report.pdf', url: 'https://x.test/r.pdf', isImage: false }]],
    ['a [文件: b.JPEG](u1) c [文件: d.txt](u2)', 'a  c', [
      { name: 'b.JPEG', url: 'u1', isImage: true },
      { name: 'd.txt', url: 'u2', isImage: false },
    ]],
    ['[文件:](x)', '[文件:](x)', []],
    ['plain text', 'plain text', []],
  ])('%j', (content, text, files) => {
    expect(extractFileLinks(content)).toEqual({ text, files });
  });
});

describe('formatMessageTime', () => {
  it('gives month/day and the two-digit time', () => {
    expect(formatMessageTime(new Date(2026, 2, 7, 9, 5).getTime())).toBe('3/7 09:05');
    expect(formatMessageTime(new Date(2026, 11, 25, 23, 59).getTime())).toBe('12/25 23:59');
  });
});

describe('renderMentions', () => {
  const members = [
    { id: 'u00001', name: '小明' },
    { id: '123456789', name: 'Helper' },
    { id: 'u00002', name: 'helper' },
  ];

  it('returns empty text as it is', () => {
    expect(renderMentions('', members)).toBe('');
  });

  it('marks the given offsets, named after the current member name', () => {
    const text = 'hi @OldName and @Ghost!';
    const result = chips(
      renderMentions(text, members, [], [
        { userId: 'x9', name: 'Ghost', offset: 16, length: 6 },
        { userId: '123456789', name: 'OldName', offset: 3, length: 8 },
      ]),
    );
    expect(result.chips).toEqual([
      ['@Helper', '123456789'],
      ['@Ghost', 'x9'],
    ]);
    expect(result.text).toBe('hi @Helper and @Ghost!');
  });

  it.each([
    ['@小明 hi', [], [['@小明', 'u00001']]],
    ['@nobody hi', [], []],
    ['@HELPER hi', [], [['@Helper', '123456789']]],
    ['@u00002 x', [], [['@helper', 'u00002']]],
    // the next unconsumed mentioned id wins over the first name match
    ['@helper and @helper', ['u00002', '123456789'], [['@helper', 'u00002'], ['@Helper', '123456789']]],
    ['@helper', ['123456789'], [['@Helper', '123456789']]],
  ])('without offsets: %s %j', (text, mentionedIds, expected) => {
    expect(chips(renderMentions(text, members, mentionedIds as string[])).chips).toEqual(expected);
  });

  it('keeps unmatched mentions as plain text', () => {
    expect(chips(renderMentions('a @x b @小明', members)).text).toBe('a @x b @小明');
  });
});
